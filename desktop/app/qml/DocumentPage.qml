import QtQuick
import QtQuick.Controls

// One material: a header (back link, title, meta and notice lines, view
// tabs, find, copy and the right column's toggle), the reader and the
// right column with the material's information and bibliographic record.
// The reader is a list of the body's segments: only those near the view
// are laid out, so a book of a thousand pages opens at once.
Item {
    id: page
    objectName: "document-page"
    property var win
    readonly property var slot: win.slot("document")
    readonly property var view: slot.view || ({})
    readonly property var model: win.documentModel
    readonly property int layoutClass: {
        var available = Math.min(win.width - 56 - 72, 1200)
        return available >= 860 ? 0 : available >= 660 ? 1 : 2
    }
    readonly property bool asideShown: win.docAsideShown && layoutClass < 2
    readonly property bool sourceView: win.docSourceView
    readonly property var aside: win.docAside || ({})

    Column {
        id: head
        width: parent.width
        spacing: 8
        Row {
            spacing: 8
            Act { win: page.win; objectName: "doc-back"; text: "‹ " + win.docBack; ghost: true; Accessible.name: "返回" + win.docBack }
        }
        Text {
            objectName: "doc-title"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            text: page.view.title || ""
            color: win.pal.text
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "doc-meta"
            visible: text !== ""
            text: page.model && page.model.state === "loaded" ? page.model.metaLine(win.width) : ""
            color: win.pal.muted
            font.pixelSize: 12
        }
        Text {
            objectName: "doc-notice"
            readonly property var n: page.model && page.model.state === "loaded" ? page.model.notice() : ({})
            visible: !!n.text
            text: n.text || ""
            color: n.warning ? win.pal.warning : win.pal.muted
            font.pixelSize: 12
        }
        Row {
            spacing: 6
            visible: page.model && page.model.state === "loaded" && page.model.count > 0
            Segments {
                win: page.win
                objectName: "doc-views"
                items: [["doc-preview", "预览", !page.sourceView], ["doc-source", "源码", page.sourceView]]
            }
            Button {
                objectName: "find-open"
                text: "查找"
                Accessible.name: "在这份素材里找"
                focusPolicy: Qt.StrongFocus
                onClicked: win.findOpenRequested()
            }
            Act { win: page.win; objectName: "doc-copy"; text: "复制正文"; ghost: true }
            Act {
                win: page.win
                objectName: "doc-aside"
                text: page.asideShown ? "隐藏右栏" : "显示右栏"
                ghost: true
            }
        }
        LoadState { win: page.win; slot: page.slot; loadingText: "正在打开…"; failurePrefix: "没打开："; retryId: "" }
        Text {
            visible: page.model && page.model.state === "failed"
            text: page.model ? page.model.failure : ""
            color: win.pal.danger
        }
    }

    ListView {
        id: reader
        objectName: "doc-body-scroll"
        anchors { top: head.bottom; topMargin: 12; left: parent.left; bottom: parent.bottom }
        width: parent.width - (page.asideShown ? asideCol.width + 20 : 0)
        clip: true
        spacing: 12
        model: page.model
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 800
        reuseItems: false
        Accessible.name: "正文"
        ScrollBar.vertical: ScrollBar { objectName: "doc-body-bar" }
        // After a step through the hits or a restored place.
        property int wantSegment: -1
        property real wantFraction: 0
        property real wantOffset: 0
        function bring(segment, fraction, offset) {
            positionViewAtIndex(segment, ListView.Beginning)
            var it = itemAtIndex(segment)
            if (it) contentY = Math.max(originY, contentY + fraction * it.height + offset)
        }
        Connections {
            target: page.model
            function onScrollWanted(segment, fraction, offset) {
                reader.bring(segment, fraction, offset)
                // Laid out again once the estimates above become measured.
                Qt.callLater(reader.bring, segment, fraction, offset)
            }
        }
        onMovementEnded: report()
        onContentYChanged: reportTimer.restart()
        Timer { id: reportTimer; interval: 200; onTriggered: reader.report() }
        function report() {
            var i = indexAt(10, contentY + 1)
            var it = i >= 0 ? itemAtIndex(i) : null
            if (it && page.model) page.model.scrolledTo(i, it.height > 0 ? (contentY - it.y) / it.height : 0)
        }
        delegate: TextEdit {
            id: seg
            objectName: "doc-seg-" + index
            width: reader.width - 16
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            persistentSelection: true
            wrapMode: TextEdit.Wrap
            textFormat: page.sourceView ? TextEdit.PlainText : TextEdit.MarkdownText
            text: model.text
            baseUrl: page.model ? page.model.folder : ""
            color: win.pal.text
            selectionColor: win.pal.accentTint
            selectedTextColor: win.pal.text
            font.pixelSize: 15
            font.family: page.sourceView ? "monospace" : Qt.application.font.family
            Accessible.name: "正文第 " + (index + 1) + " 段"
            onLinkActivated: (link) => Qt.openUrlExternally(link)
            Component.onCompleted: {
                page.model.attach(seg.textDocument, index)
                page.model.measured(index, height)
                reveal()
            }
            onHeightChanged: { page.model.measured(index, height); reveal() }
            function reveal() {
                if (!page.model || page.model.findSegment !== index) return
                var at = page.model.revealIn(index, seg.getText(0, seg.length))
                if (at < 0) return
                var r = seg.positionToRectangle(at)
                var top = seg.y + r.y
                if (top < reader.contentY + 36 || top + r.height > reader.contentY + reader.height)
                    reader.contentY = Math.max(reader.originY, top - 36 - reader.height / 3)
            }
        }
    }

    Rectangle {
        id: asideCol
        objectName: "doc-aside-col"
        visible: page.asideShown
        anchors { top: head.bottom; topMargin: 12; right: parent.right; bottom: parent.bottom }
        width: page.layoutClass === 0 ? 280 : 240
        radius: 10
        color: win.pal.surface
        border.color: win.pal.line
        Flickable {
            anchors.fill: parent
            anchors.margins: 14
            contentHeight: asideBody.implicitHeight
            clip: true
            Column {
                id: asideBody
                width: parent.width
                spacing: 16
                Text {
                    visible: page.aside.state === "loading"
                    text: "正在读…"
                    color: win.pal.secondary
                    font.pixelSize: 13
                }
                Text {
                    objectName: "doc-aside-error"
                    visible: page.aside.state === "failed"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "没读到条目：" + (page.aside.error || "")
                    color: win.pal.danger
                    font.pixelSize: 13
                }
                Repeater {
                    model: page.aside.state === "loaded"
                           ? [{ id: "doc-info", title: "素材信息", rows: page.aside.info },
                              { id: "doc-biblio", title: "文献信息", rows: page.aside.biblio }]
                           : []
                    delegate: Column {
                        objectName: modelData.id
                        width: asideBody.width
                        spacing: 6
                        Text { text: modelData.title; color: win.pal.text; font.pixelSize: 14; font.weight: Font.DemiBold }
                        Text {
                            visible: modelData.rows.length === 0
                            text: "没有记录"
                            color: win.pal.muted
                            font.pixelSize: 12
                        }
                        Repeater {
                            model: modelData.rows
                            delegate: Column {
                                objectName: modelData.id === undefined ? "" : ""
                                width: asideBody.width
                                spacing: 1
                                Text { text: modelData.label; color: win.pal.secondary; font.pixelSize: 12 }
                                Text {
                                    objectName: "doc-aside-" + modelData.label
                                    width: parent.width
                                    wrapMode: Text.WrapAnywhere
                                    text: modelData.value
                                    color: win.pal.text
                                    font.pixelSize: 13
                                    Accessible.name: modelData.label + "：" + modelData.value
                                }
                            }
                        }
                    }
                }
                Column {
                    visible: page.aside.state === "loaded" && (page.aside.notes || []).length > 0
                    width: parent.width
                    spacing: 4
                    Text { text: "笔记"; color: win.pal.secondary; font.pixelSize: 13 }
                    Repeater {
                        model: page.aside.notes || []
                        delegate: Text {
                            width: asideBody.width
                            wrapMode: Text.Wrap
                            text: modelData.title + (modelData.attachment ? "\n附件：" + modelData.attachment : "")
                            color: win.pal.text
                            font.pixelSize: 13
                        }
                    }
                }
            }
        }
    }
}
