import QtQuick
import QtQuick.Controls

// A switch or choice: adjacent segments, the current one drawn chosen;
// each is [id, label, chosen, enabled?, tooltip?] and a click on an
// enabled one sends its id as the action.
Rectangle {
    id: seg
    property var win
    property var items: []
    width: row.implicitWidth + 4
    height: 28
    radius: 7
    color: win.pal.sunken
    Row {
        id: row
        x: 2; y: 2
        Repeater {
            model: seg.items
            delegate: Rectangle {
                objectName: modelData[0]
                width: label.implicitWidth + 20
                height: 24
                radius: 6
                readonly property bool usable: modelData.length < 4 || modelData[3]
                readonly property bool checked: modelData[2] === true  // read by the window probe
                color: modelData[2] ? win.pal.surface : "transparent"
                opacity: usable ? 1 : 0.5
                activeFocusOnTab: usable
                ToolTip.visible: segHover.hovered && modelData.length > 4 && modelData[4] !== ""
                ToolTip.text: modelData.length > 4 ? modelData[4] : ""
                HoverHandler { id: segHover }
                Accessible.name: modelData[1]
                Accessible.role: Accessible.RadioButton
                Accessible.checked: modelData[2]
                Keys.onReturnPressed: if (usable) win.act(modelData[0], "")
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: modelData[1]
                    color: modelData[2] ? win.pal.text : win.pal.secondary
                    font.pixelSize: 12
                    font.weight: modelData[2] ? Font.DemiBold : Font.Normal
                }
                MouseArea { anchors.fill: parent; enabled: parent.usable; onClicked: win.act(modelData[0], "") }
            }
        }
    }
}
