import QtQuick
import QtQuick.Controls

// 素材: the library's materials, nine to a page; a row opens the document.
Column {
    id: page
    objectName: "materials-page"
    property var win
    readonly property var slot: win.slot("materials")
    readonly property var view: slot.view || ({})
    spacing: 16
    Heading { win: page.win; title: "素材"; count: page.slot.state === "loaded" ? String(page.view.total) : "" }
    TextField {
        objectName: "materials-filter"
        width: Math.min(parent.width, 360)
        placeholderText: "筛选素材"
        Accessible.name: "筛选素材"
        text: win.materialsFilter
        onTextEdited: win.act("materials-filter", text)
    }
    Text {
        objectName: "no-library"
        visible: win.libraryPath === "" && page.slot.state === "absent"
        text: "这台电脑上还没有库。到「设置」看库的位置。"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    LoadState { win: page.win; slot: page.slot; loadingText: "正在读素材…"; failurePrefix: "素材未加载："; retryId: "materials-retry" }
    Text {
        objectName: "materials-problem"
        visible: page.slot.state === "loaded" && (page.view.problem || "") !== ""
        text: page.view.problem || ""
        color: win.pal.danger
        font.pixelSize: 13
    }
    Text {
        objectName: "materials-empty"
        visible: page.slot.state === "loaded" && (page.view.rows || []).length === 0 && (page.view.problem || "") === ""
        text: win.materialsFilter !== "" ? "没有找到「" + win.materialsFilter + "」" : "库里还没有素材。到「导入」把文件拖进来。"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    Rows { objectName: "materials-list"; win: page.win; rows: page.slot.state === "loaded" ? (page.view.rows || []) : []; openAct: "doc-open"; rowId: "doc" }
    Text { visible: (page.view.unreadable || "") !== ""; text: page.view.unreadable || ""; color: win.pal.muted; font.pixelSize: 12 }
    Pager { objectName: "materials-pages"; win: page.win; act: "materials-pages"; pages: page.view.pages || 0; current: page.view.page || 1 }
}
