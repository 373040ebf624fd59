import QtQuick
import QtQuick.Controls

// One material: its title and its Markdown text, read from the library.
Item {
    id: page
    objectName: "document-page"
    property var win
    readonly property var slot: win.slot("document")
    readonly property var view: slot.view || ({})
    Column {
        id: head
        width: parent.width
        spacing: 12
        Act { win: page.win; objectName: "doc-back"; text: "‹ 返回"; ghost: true; Accessible.name: "返回" }
        Text {
            width: parent.width
            elide: Text.ElideRight
            text: page.view.title || ""
            color: win.pal.text
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }
        LoadState { win: page.win; slot: page.slot; loadingText: "正在打开…"; failurePrefix: "没打开："; retryId: "" }
    }
    ScrollView {
        objectName: "doc-body"
        visible: page.slot.state === "loaded"
        anchors { top: head.bottom; topMargin: 12; left: parent.left; right: parent.right; bottom: parent.bottom }
        TextArea {
            objectName: "doc-text"
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.MarkdownText
            text: page.view.body || ""
            color: win.pal.text
            font.pixelSize: 15
            Accessible.name: "正文"
            background: null
        }
    }
}
