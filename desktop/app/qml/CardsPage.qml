import QtQuick
import QtQuick.Controls

// 卡片: the cards made from the library's materials.
Column {
    id: page
    objectName: "cards-page"
    property var win
    readonly property var slot: win.slot("cards")
    readonly property var view: slot.view || ({})
    spacing: 16
    Heading { win: page.win; title: "卡片"; count: page.slot.state === "loaded" ? String(page.view.total) : "" }
    TextField {
        objectName: "cards-filter"
        width: Math.min(parent.width, 360)
        placeholderText: "筛选卡片"
        Accessible.name: "筛选卡片"
        text: win.cardsFilter
        onTextEdited: win.act("cards-filter", text)
    }
    Text {
        objectName: "no-library"
        visible: win.libraryPath === "" && page.slot.state === "absent"
        text: "这台电脑上还没有库。到「设置」看库的位置。"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    LoadState { win: page.win; slot: page.slot; loadingText: "正在读卡片…"; failurePrefix: "卡片未加载："; retryId: "cards-retry" }
    Column {
        objectName: "cards-empty"
        visible: page.slot.state === "loaded" && page.view.total === 0
        spacing: 6
        Text { text: win.cardsFilter !== "" ? "没有找到「" + win.cardsFilter + "」" : "还没有卡片"; color: win.pal.text; font.pixelSize: 16 }
        Text { visible: win.cardsFilter === ""; text: "卡片从素材里摘出要点，勾选几份素材就能做。"; color: win.pal.secondary; font.pixelSize: 13 }
    }
    Rows { objectName: "cards-list"; win: page.win; rows: page.slot.state === "loaded" ? (page.view.rows || []) : []; openAct: "doc-open"; rowId: "card" }
    Pager { objectName: "cards-pages"; win: page.win; act: "cards-pages"; pages: page.view.pages || 0; current: page.view.page || 1 }
}
