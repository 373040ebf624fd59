import QtQuick
import QtQuick.Controls

// One place of the location card: the title with its tag, 打开→ and the
// gear; the folder; and, while the gear part is open, 换位置… and (away
// from the default) 恢复默认.
Column {
    id: place
    property var win
    property var row: ({})
    readonly property string prefix: (row.gearId || "").replace(/-gear$/, "")
    objectName: prefix
    spacing: 6
    Item {
        width: parent.width
        height: 28
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text { objectName: place.prefix + "-title"; anchors.baseline: tag.baseline; text: place.row.title || ""; color: win.pal.text; font.pixelSize: 14 }
            Text { id: tag; objectName: place.prefix + "-tag"; visible: (place.row.tag || "") !== ""; text: place.row.tag || ""; color: win.pal.muted; font.pixelSize: 12 }
        }
        Row {
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            spacing: 10
            Label125 {
                objectName: place.row.openId || ""
                anchors.verticalCenter: parent.verticalCenter
                text: "打开→"
                color: win.pal.muted
                Accessible.role: Accessible.Button
                Accessible.name: "打开" + (place.row.title || "")
                activeFocusOnTab: true
                Keys.onReturnPressed: win.act(place.row.openId, "")
                Keys.onSpacePressed: win.act(place.row.openId, "")
                font.underline: activeFocus
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act(place.row.openId, "") }
            }
            Rectangle {
                objectName: place.row.gearId || ""
                width: 28; height: 28; radius: 14
                color: place.row.expanded ? win.pal.accentTint : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: "更改位置"
                activeFocusOnTab: true
                Keys.onReturnPressed: win.act(place.row.gearId, "")
                Keys.onSpacePressed: win.act(place.row.gearId, "")
                border.width: activeFocus ? 1 : 0
                border.color: win.pal.accent
                Text {
                    anchors.centerIn: parent
                    text: "⚙"
                    font.pixelSize: 13
                    color: place.row.expanded ? win.pal.accent2 : win.pal.muted
                }
                MouseArea {
                    id: gearMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: win.act(place.row.gearId, "")
                }
                ToolTip.visible: gearMouse.containsMouse
                ToolTip.text: "更改位置"
            }
        }
    }
    Text {
        objectName: place.prefix + "-path"
        width: parent.width
        elide: Text.ElideMiddle
        text: place.row.path || ""
        color: win.pal.text
        font.pixelSize: 12
    }
    Row {
        objectName: place.prefix + "-actions"
        visible: place.row.expanded === true
        spacing: 16
        PlaceAction { win: place.win; objectName: place.row.pickId || ""; text: "换位置…"; enabled: place.row.enabled === true }
        PlaceAction { win: place.win; objectName: place.row.homeId || ""; visible: place.row.restore === true; text: "恢复默认"; enabled: place.row.enabled === true }
    }
}
