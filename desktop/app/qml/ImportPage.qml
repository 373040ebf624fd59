import QtQuick
import QtQuick.Controls

// 导入 (投料台): the queue of dropped files, folders and links. Each is
// classified, converted in batches and shown with its state; finished
// entries open their document.
Item {
    id: page
    objectName: "import-page"
    property var win
    implicitHeight: col.implicitHeight
    readonly property var counts: {
        var c = { done: 0, running: 0, waiting: 0, failed: 0, stopped: 0 }
        for (var i = 0; i < win.importRows.length; ++i) {
            var s = win.importRows[i].state
            if (c[s] !== undefined) c[s]++
        }
        return c
    }
    // The page scrolls itself: a long queue stays under its heading's chip.
    Flickable {
        id: scroller
        objectName: "import-scroll"
        anchors.fill: parent
        contentHeight: col.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: col
            width: scroller.width
            spacing: 16
            Heading { win: page.win; title: "导入" }
            Text {
                objectName: "import-intro"
                text: "文件拖进来就转成 Markdown；要花 AI 点数的，会先问你。"
                color: win.pal.secondary
                font.pixelSize: 14
            }
            // The drop zone takes files and folders from anywhere on the desktop.
            Rectangle {
                objectName: "drop-zone"
                width: parent.width
                height: 120
                radius: 12
                color: drop.containsDrag ? win.pal.accentTint : win.pal.surface
                border.width: drop.containsDrag ? 2 : 1
                border.color: drop.containsDrag ? win.pal.accent : win.pal.line
                Accessible.name: hint.text
                Accessible.role: Accessible.Grouping
                DropArea {
                    id: drop
                    anchors.fill: parent
                    onDropped: function (d) {
                        var list = []
                        for (var i = 0; i < d.urls.length; ++i) list.push(d.urls[i].toString())
                        if (list.length === 0 && d.hasText) list.push(d.text)
                        if (list.length > 0) win.act("import-drop", list.join("\n"))
                        d.acceptProposedAction()
                    }
                }
                Text {
                    id: hint
                    anchors.centerIn: parent
                    text: win.importRows.length > 0 ? "继续拖进来，或点这里选择文件" : "把文件或文件夹拖进来，或点这里选择文件"
                    color: win.pal.secondary
                    font.pixelSize: 15
                }
            }
            // A web address or an identifier typed by hand.
            Row {
                spacing: 8
                TextField {
                    id: link
                    objectName: "import-link"
                    width: 420
                    placeholderText: "网址、DOI、ISBN 或 arXiv 号"
                    Accessible.name: "要导入的网址或标识"
                    onAccepted: add.clicked()
                }
                Button {
                    id: add
                    objectName: "import-link-add"
                    text: "加入"
                    Accessible.name: "加入队列"
                    Accessible.role: Accessible.Button
                    enabled: link.text.trim() !== ""
                    onClicked: { win.act("import-drop", link.text.trim()); link.text = "" }
                    Keys.onReturnPressed: clicked()
                }
            }
            Text {
                objectName: "import-counts"
                visible: win.importRows.length > 0 || win.importPending > 0
                text: {
                    var parts = []
                    if (win.importPending > 0) parts.push(win.importPending + " 份正在识别类别")
                    if (counts.running > 0) parts.push(counts.running + " 份转换中")
                    if (counts.waiting > 0) parts.push(counts.waiting + " 份等待")
                    if (counts.done > 0) parts.push(counts.done + " 份完成")
                    if (counts.failed > 0) parts.push(counts.failed + " 份没转成")
                    if (counts.stopped > 0) parts.push(counts.stopped + " 份已停止")
                    return parts.join(" · ")
                }
                color: win.pal.secondary
                font.pixelSize: 13
            }
            Text {
                objectName: "import-notice"
                visible: text !== ""
                text: [win.importAlready, win.importSaveError].filter(function (t) { return t !== "" }).join("；")
                color: win.importSaveError !== "" ? win.pal.danger : win.pal.secondary
                font.pixelSize: 13
            }
            Rectangle {
                objectName: "import-list"
                visible: win.importRows.length > 0
                width: parent.width
                height: rowsCol.implicitHeight + 12
                radius: 10
                color: win.pal.surface
                border.color: win.pal.line
                Column {
                    id: rowsCol
                    y: 6
                    width: parent.width
                    Repeater {
                        model: win.importRows
                        delegate: Rectangle {
                            objectName: "import-row-" + index
                            width: rowsCol.width
                            height: Math.max(56, texts.implicitHeight + 16)
                            color: "transparent"
                            Accessible.name: modelData.title + "，" + (modelData.status || modelData.note)
                            Accessible.role: Accessible.ListItem
                            Rectangle {
                                visible: index > 0
                                width: parent.width - 32; x: 16; height: 1
                                color: win.pal.line
                            }
                            Column {
                                id: texts
                                anchors { left: parent.left; right: buttons.left; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 12 }
                                spacing: 2
                                Text {
                                    width: parent.width
                                    elide: Text.ElideMiddle
                                    text: modelData.title
                                    color: win.pal.text
                                    font.pixelSize: 14
                                }
                                Text {
                                    objectName: "import-status-" + index
                                    width: parent.width
                                    elide: Text.ElideRight
                                    text: modelData.status
                                    visible: text !== ""
                                    color: modelData.state === "done" ? win.pal.accent2 : win.pal.secondary
                                    font.pixelSize: 12
                                }
                                Text {
                                    objectName: "import-note-" + index
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    text: modelData.note
                                    visible: text !== ""
                                    color: modelData.state === "failed" ? win.pal.danger : win.pal.muted
                                    font.pixelSize: 12
                                }
                                Rectangle {
                                    visible: modelData.fraction >= 0
                                    width: parent.width; height: 3; radius: 1.5
                                    color: win.pal.line
                                    Rectangle {
                                        width: parent.width * Math.max(0, modelData.fraction)
                                        height: parent.height; radius: 1.5
                                        color: win.pal.accent
                                    }
                                }
                            }
                            Row {
                                id: buttons
                                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                                spacing: 6
                                Act {
                                    win: page.win; visible: modelData.output !== ""
                                    objectName: "import-open-" + index; act: "import-open"; arg: modelData.output
                                    text: "打开"; Accessible.name: "打开 " + modelData.title
                                }
                                Act {
                                    win: page.win; visible: modelData.canStop; ghost: true
                                    objectName: "import-stop-" + index; act: "import-stop"; arg: modelData.path
                                    text: "停止转换"; Accessible.name: "停止转换 " + modelData.title
                                }
                                Act {
                                    win: page.win; visible: modelData.canRetry; ghost: true
                                    objectName: "import-retry-" + index; act: "import-retry"; arg: modelData.path
                                    text: "重新转换"; Accessible.name: "重新转换 " + modelData.title
                                }
                                Act {
                                    win: page.win; visible: modelData.canRemove; ghost: true
                                    objectName: "import-remove-" + index; act: "import-remove"; arg: modelData.path
                                    text: "移除"; Accessible.name: "移除 " + modelData.title
                                }
                            }
                        }
                    }
                }
            }
            Row {
                spacing: 12
                visible: win.importFinished > 0
                Act {
                    win: page.win; objectName: "remove-finished"; ghost: true
                    text: "移除已完成"; Accessible.name: "移除已完成（只从列表移除，文件都在）"
                }
            }
        }
    }
    // The chip, centred on the line of the page's 24 px title.
    Row {
        anchors { top: parent.top; right: parent.right }
        Text { text: "\u200B"; font.pixelSize: 24 }
        Rectangle {
            objectName: "activity-chip"
            anchors.verticalCenter: parent.verticalCenter
            width: 96; height: 28; radius: 14
            readonly property bool busy: win.activityCount > 0
            color: chipHover.hovered ? win.pal.sunken : (busy ? win.pal.accentTint : "transparent")
            border.width: 1
            border.color: win.activityOpen ? win.pal.accent : win.pal.line
            activeFocusOnTab: true
            Accessible.name: win.activityChip
            Accessible.role: Accessible.Button
            Keys.onReturnPressed: win.act("activity-chip", "")
            HoverHandler { id: chipHover }
            MouseArea { anchors.fill: parent; onClicked: win.act("activity-chip", "") }
            Text {
                anchors.centerIn: parent
                text: win.activityChip
                color: parent.busy ? win.pal.accent2 : win.pal.muted
                font.pixelSize: 13
                font.weight: parent.busy ? Font.Medium : Font.Normal
            }
        }
    }
    // 从 Zotero 搬家: its entry button, and the panel over the page while open.
    Loader {
        anchors.fill: parent
        z: 2
        source: "MigratePanel.qml"
        onLoaded: item.win = Qt.binding(function () { return page.win })
    }
}
