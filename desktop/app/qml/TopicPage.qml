import QtQuick

// One topic: its chapters and the materials it was made from.
Column {
    id: page
    objectName: "topic-page"
    property var win
    readonly property var slot: win.slot("topic")
    readonly property var view: slot.view || ({})
    spacing: 16
    Act { win: page.win; objectName: "topic-back"; text: "‹ 专题"; ghost: true; Accessible.name: "回到专题" }
    Heading { win: page.win; title: page.slot.state === "loaded" ? (page.view.title || "专题") : "专题" }
    Text { visible: (page.view.subtitle || "") !== ""; text: page.view.subtitle || ""; color: win.pal.secondary; font.pixelSize: 14 }
    LoadState { win: page.win; slot: page.slot; loadingText: "正在读这个专题…"; failurePrefix: "专题未加载："; retryId: "topic-retry" }
    Rows {
        objectName: "topic-chapters"
        win: page.win
        rows: page.slot.state === "loaded" ? (page.view.chapters || []).map(c => ({ title: "　".repeat(c.depth) + c.title, sub: "", path: c.path })) : []
        openAct: "doc-open"
        rowId: "chapter"
    }
    Text {
        visible: page.slot.state === "loaded" && (page.view.sources || []).length > 0
        width: parent.width
        wrapMode: Text.Wrap
        text: "出自：" + (page.view.sources || []).join("、")
        color: win.pal.secondary
        font.pixelSize: 12
    }
}
