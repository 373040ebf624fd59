import QtQuick
import QtQuick.Controls

// 从 Zotero 搬家: moving a Zotero library into the open library. Closed, it
// is the entry button at the Import page's top right; open, it takes the
// page's place: the check's rows, the run's progress, the outcome with its
// undo, and one action for each state. Everything shown comes from the
// Shell's migrateView; every button is an action of the Shell.
Item {
    id: panel
    property var win
    readonly property var m: win ? win.migrateView || ({}) : ({})
    readonly property bool open: !!m.open

    function roleColor(role) {
        if (role === "secondary") return win.pal.secondary
        if (role === "warning") return win.pal.warning
        if (role === "error") return win.pal.danger
        return win.pal.text
    }

    Button {
        objectName: "migrate-open"
        visible: !panel.open
        // Left of the activity chip.
        anchors.right: parent.right
        anchors.rightMargin: 112
        anchors.top: parent.top
        anchors.topMargin: 2
        leftPadding: 12
        rightPadding: 12
        text: "从 Zotero 搬家"
        Accessible.name: text
        onClicked: win.act("migrate-open", "")
    }

    Rectangle {
        objectName: "migrate-panel"
        visible: panel.open
        anchors.fill: parent
        color: win.pal.window
        // The page underneath takes no clicks while the panel covers it.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: function (w) { w.accepted = true } }
        Column {
            id: head
            width: parent.width
            spacing: 12
            Act {
                win: panel.win
                objectName: "migrate-back"
                text: "‹ 导入"
                ghost: true
            }
            Heading { win: panel.win; title: "从 Zotero 搬家" }
        }
        Flickable {
            id: body
            objectName: "migrate-body"
            anchors.top: head.bottom
            anchors.topMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentHeight: content.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Column {
                id: content
                width: body.width - 4
                spacing: 12
                Rectangle {
                    objectName: "migrate-card"
                    width: parent.width
                    height: card.implicitHeight + 32
                    radius: 12
                    color: win.pal.surface
                    border.color: win.pal.line
                    Column {
                        id: card
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 8
                        Repeater {
                            model: panel.m.rows || []
                            Row {
                                id: row
                                width: card.width
                                spacing: 12
                                property string label: modelData.label
                                Text {
                                    width: 108
                                    text: row.label
                                    color: win.pal.text
                                    font.pixelSize: 14
                                }
                                Column {
                                    width: parent.width - 120
                                    spacing: 4
                                    Repeater {
                                        model: modelData.lines
                                        Text {
                                            objectName: modelData.id
                                            width: parent.width
                                            text: modelData.text
                                            // The folder lines stay on one line; the warning wraps.
                                            elide: modelData.role === "warning" ? Text.ElideNone : Text.ElideRight
                                            wrapMode: modelData.role === "warning" ? Text.Wrap : Text.NoWrap
                                            color: panel.roleColor(modelData.role)
                                            font.pixelSize: modelData.role === "warning" ? 12 : 13
                                            Accessible.name: row.label + " " + text
                                        }
                                    }
                                }
                            }
                        }
                        Repeater {
                            model: panel.m.lines || []
                            Row {
                                id: line
                                width: card.width
                                spacing: 8
                                // The toggle and the undo sit at the end of their own lines.
                                readonly property var button: modelData.id === "migrate-left-row" ? panel.m.leftToggle
                                                            : modelData.id === "migrate-undo-row" ? panel.m.undoButton
                                                            : null
                                // The run's progress: a 4 px track and its fill.
                                Rectangle {
                                    objectName: "migrate-progress"
                                    visible: modelData.id === "migrate-bar"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: card.width
                                    height: 4
                                    radius: 2
                                    color: win.pal.sunken
                                    Accessible.role: Accessible.ProgressBar
                                    Accessible.name: "导入进度"
                                    Rectangle {
                                        height: parent.height
                                        radius: 2
                                        width: parent.width * Math.max(0, Math.min(1, panel.m.bar || 0))
                                        color: win.pal.accent
                                    }
                                }
                                Text {
                                    objectName: modelData.id || ""
                                    visible: modelData.id !== "migrate-bar"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: line.button ? Math.min(implicitWidth, card.width - 140) : card.width
                                    wrapMode: Text.Wrap
                                    text: modelData.text
                                    color: panel.roleColor(modelData.role)
                                    font.pixelSize: modelData.size
                                    font.weight: modelData.size > 12 ? Font.DemiBold : Font.Normal
                                    Accessible.name: text
                                }
                                Button {
                                    visible: !!line.button
                                    objectName: line.button ? line.button.id : ""
                                    flat: true
                                    text: line.button ? line.button.label : ""
                                    Accessible.name: modelData.id === "migrate-left-row" ? "未导入 " + text : text
                                    onClicked: win.act(line.button.id, "")
                                }
                            }
                        }
                    }
                }
                // The state's action, with the reason it is refused beside it.
                Row {
                    anchors.right: parent.right
                    spacing: 12
                    Text {
                        objectName: "migrate-reason"
                        visible: text !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.m.reason || ""
                        color: win.pal.secondary
                        font.pixelSize: 12
                    }
                    Repeater {
                        model: panel.m.actions || []
                        Button {
                            objectName: modelData.id
                            text: modelData.label
                            enabled: modelData.enabled
                            flat: modelData.secondary
                            highlighted: !modelData.secondary
                            Accessible.name: text
                            onClicked: win.act(modelData.id, "")
                        }
                    }
                }
            }
        }
    }
}
