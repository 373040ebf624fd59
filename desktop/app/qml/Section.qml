import QtQuick

// A titled card of a settings-like page; its lines are key and value pairs.
Rectangle {
    id: sec
    property var win
    property string title: ""
    property var slot: ({ state: "loaded" })
    property var lines: []
    property string failurePrefix: ""
    default property alias extra: more.data
    width: parent ? parent.width : 600
    height: col.implicitHeight + 28
    radius: 10
    color: win.pal.surface
    border.color: win.pal.line
    Column {
        id: col
        x: 16; y: 14
        width: parent.width - 32
        spacing: 8
        Text { text: sec.title; color: win.pal.text; font.pixelSize: 15; font.weight: Font.DemiBold }
        LoadState { win: sec.win; slot: sec.slot; failurePrefix: sec.failurePrefix }
        Repeater {
            model: sec.slot.state === "loaded" ? sec.lines : []
            delegate: Row {
                spacing: 12
                Text { width: 120; text: modelData[0]; color: win.pal.secondary; font.pixelSize: 13 }
                Text { objectName: sec.objectName + "-line-" + index; width: col.width - 132; wrapMode: Text.WrapAnywhere; text: modelData[1]; color: win.pal.text; font.pixelSize: 13 }
            }
        }
        Column { id: more; width: parent.width; spacing: 8 }
    }
}
