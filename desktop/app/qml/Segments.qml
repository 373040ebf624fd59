import QtQuick

// A switch or choice: adjacent segments, the current one drawn chosen;
// each is [id, label, chosen] and a click sends its id as the action.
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
                color: modelData[2] ? win.pal.surface : "transparent"
                activeFocusOnTab: true
                Accessible.name: modelData[1]
                Accessible.role: Accessible.RadioButton
                Accessible.checked: modelData[2]
                Keys.onReturnPressed: win.act(modelData[0], "")
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: modelData[1]
                    color: modelData[2] ? win.pal.text : win.pal.secondary
                    font.pixelSize: 12
                    font.weight: modelData[2] ? Font.DemiBold : Font.Normal
                }
                MouseArea { anchors.fill: parent; onClicked: win.act(modelData[0], "") }
            }
        }
    }
}
