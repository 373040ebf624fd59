import QtQuick
import QtQuick.Controls

// Removing an import entry that is still converting in the cloud: the
// removal stops that conversion too, so it is asked about first.
Rectangle {
    id: overlay
    property var win
    readonly property var d: win.feederRemoval || ({})
    objectName: "removing-overlay"
    visible: d.shown === true
    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, 0.25)
    MouseArea { anchors.fill: parent }
    Rectangle {
        objectName: "removing-dialog"
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 420)
        height: col.implicitHeight + 40
        radius: 12
        color: win.pal.window
        border.color: win.pal.line
        Accessible.role: Accessible.Dialog
        Accessible.name: overlay.d.title || ""
        Column {
            id: col
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 14
            Text {
                objectName: "removing-title"
                width: parent.width
                wrapMode: Text.Wrap
                text: overlay.d.title || ""
                color: win.pal.text
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "removing-body"
                width: parent.width
                wrapMode: Text.Wrap
                text: overlay.d.body || ""
                color: win.pal.text
                font.pixelSize: 13
            }
            Row {
                spacing: 12
                Act { win: overlay.win; objectName: "removing-keep"; text: "留着"; ghost: true }
                Act { win: overlay.win; objectName: "removing-ok"; text: "移除"; danger: true; highlighted: true }
            }
        }
    }
}
