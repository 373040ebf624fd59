import QtQuick
import QtQuick.Controls

// Rows of a list (title and a second line), each opening its item on a
// click or Enter; the card around them is drawn in the surface colour.
Rectangle {
    id: card
    property var win
    property var rows: []
    property string openAct: ""
    property string rowId: "row"
    // While the list's rows are picked each row shows its check box.
    property bool picking: false
    property var pickedPaths: []
    visible: rows.length > 0
    width: parent ? parent.width : 600
    height: col.implicitHeight + 12
    radius: 10
    color: win.pal.surface
    border.color: win.pal.line
    Column {
        id: col
        y: 6
        width: parent.width
        Repeater {
            model: card.rows
            delegate: Rectangle {
                objectName: card.rowId + "-" + index
                width: col.width
                height: 52
                color: hover.hovered || activeFocus ? win.pal.sunken : "transparent"
                activeFocusOnTab: card.openAct !== ""
                Accessible.name: modelData.title
                Accessible.role: Accessible.ListItem
                Keys.onReturnPressed: if (card.openAct !== "") win.act(card.openAct, modelData.path || "")
                HoverHandler { id: hover }
                MouseArea { anchors.fill: parent; onClicked: if (card.openAct !== "") win.act(card.openAct, modelData.path || "") }
                Rectangle {
                    visible: index > 0
                    width: parent.width - 32; x: 16; height: 1
                    color: win.pal.line
                }
                CheckBox {
                    objectName: card.rowId + "-pick-" + index
                    visible: card.picking
                    anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                    checked: card.pickedPaths.indexOf(modelData.path || "") >= 0
                    Accessible.name: "勾选 " + modelData.title
                    onClicked: win.act(card.openAct, modelData.path || "")
                }
                Column {
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: card.picking ? 52 : 16; rightMargin: 16 }
                    spacing: 2
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: modelData.title
                        color: win.pal.text
                        font.pixelSize: 14
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: modelData.sub || ""
                        visible: text !== ""
                        color: win.pal.secondary
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
