import QtQuick

// A page's title at 24 px, with an optional count beside it.
Row {
    property var win
    property string title: ""
    property string count: ""
    spacing: 10
    Text {
        text: parent.title
        color: win.pal.text
        font.pixelSize: 24
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "page-count"
        visible: parent.count !== ""
        anchors.baseline: parent.children[0].baseline
        text: parent.count
        color: win.pal.muted
        font.pixelSize: 16
    }
}
