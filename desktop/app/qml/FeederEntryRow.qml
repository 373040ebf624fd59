import QtQuick
import QtQuick.Controls

// One 64 px row of the Import page's lists: the kind tile, the name over
// the detail line (which ends in the entry's state, in colour), and the
// entry's buttons at the end. `row` is the window's record of the row.
Item {
    id: entry
    property var win
    property var row: ({})
    property int at: 0
    property string thumb: ""
    property real fraction: -1
    default property alias trailing: buttons.data
    height: 64
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width; height: 1
        color: win.pal.line
    }
    // The kind: the picture of the first page when there is one, else the label.
    Rectangle {
        id: tile
        objectName: "import-kind-" + entry.at
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        width: 32; height: 42; radius: 4
        color: "transparent"
        border.width: 1
        border.color: win.pal.line
        clip: true
        Image {
            id: pic
            objectName: "import-thumb-" + entry.at
            visible: entry.thumb !== "" && status === Image.Ready
            anchors.fill: parent
            anchors.margins: 1
            source: entry.thumb
            sourceSize.height: 84
            fillMode: Image.PreserveAspectFit
            asynchronous: true
        }
        Text {
            visible: !pic.visible
            anchors.centerIn: parent
            text: entry.row.kind || ""
            color: win.pal.muted
            font.pixelSize: 9
            font.weight: Font.Medium
        }
    }
    Column {
        id: texts
        anchors { left: tile.right; leftMargin: 12; right: buttons.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 2
        Text {
            objectName: "import-name-" + entry.at
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            text: entry.row.name || ""
            color: win.pal.text
            font.pixelSize: 14
        }
        // The detail, then " · " and the state when there are both.
        Item {
            width: parent.width
            height: Math.max(detail.implicitHeight, alert.implicitHeight)
            readonly property bool hasState: (entry.row.stateText || "") !== ""
            Text {
                id: detail
                objectName: "import-status-" + entry.at
                width: Math.max(0, Math.min(implicitWidth, parent.width - (sep.visible ? sep.implicitWidth : 0)
                                                           - (parent.hasState ? Math.min(alert.implicitWidth, parent.width / 2) : 0)))
                elide: Text.ElideRight
                maximumLineCount: 1
                text: entry.row.status || ""
                color: win.pal.secondary
                font.pixelSize: 13
            }
            Text {
                id: sep
                x: detail.width
                visible: !!entry.row.separator
                text: " · "
                color: win.pal.secondary
                font.pixelSize: 13
            }
            Text {
                id: alert
                objectName: entry.row.alertId || ""
                visible: parent.hasState
                x: detail.width + (sep.visible ? sep.implicitWidth : 0)
                width: Math.max(0, Math.min(implicitWidth, parent.width - x))
                elide: Text.ElideRight
                maximumLineCount: 1
                text: entry.row.stateText || ""
                color: win.dark ? (entry.row.stateDark || win.pal.secondary) : (entry.row.stateLight || win.pal.secondary)
                font.pixelSize: 13
                Accessible.name: text
                HoverHandler { id: alertHover }
                ToolTip.visible: alertHover.hovered
                ToolTip.text: entry.row.stateTip || ""
            }
        }
        Rectangle {
            visible: entry.fraction >= 0
            width: parent.width; height: 3; radius: 1.5
            color: win.pal.line
            Rectangle {
                width: parent.width * Math.max(0, entry.fraction)
                height: parent.height; radius: 1.5
                color: win.pal.accent
            }
        }
    }
    Row {
        id: buttons
        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 6
    }
}
