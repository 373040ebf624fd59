import QtQuick

// The box a modal dialog is drawn in: 420 px wide but never wider than its
// container, its title on one line, then the body the dialog puts in.
Item {
    id: panel
    property var win
    property string title: ""
    default property alias body: col.data
    width: Math.min(420, parent ? parent.width : 420)
    height: col.implicitHeight + 40
    // The large drop shadow: two faint black layers beneath the box.
    Rectangle {
        x: 3; y: 10; width: parent.width - 6; height: parent.height
        radius: 12; color: Qt.rgba(0, 0, 0, 0.10)
    }
    Rectangle {
        x: 4; y: 4; width: parent.width - 8; height: parent.height
        radius: 12; color: Qt.rgba(0, 0, 0, 0.10)
    }
    Rectangle {
        objectName: panel.objectName !== "" ? panel.objectName + "-box" : ""
        anchors.fill: parent
        radius: 12
        color: win.pal.raised
        border.color: win.pal.line
    }
    Column {
        id: col
        x: 20; y: 20
        width: parent.width - 40
        spacing: 12
        Text {
            objectName: "dialog-title"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            text: panel.title
            color: win.pal.text
            font.pixelSize: 16
            font.weight: Font.Medium
        }
    }
}
