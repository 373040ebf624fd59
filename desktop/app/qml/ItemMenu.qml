import QtQuick
import QtQuick.Controls

// A popup menu drawn from the entries the Shell decided (ids, labels,
// disabled ones, separators, check marks, one level of submenu); a choice
// goes to the Shell as an action with the entry's id and argument.
Menu {
    id: menu
    property var win
    property var entries: []
    Repeater {
        model: menu.entries
        delegate: MenuItem {
            objectName: modelData.separator ? "" : (modelData.id + (modelData.arg !== "" ? "-" + modelData.arg : ""))
            text: modelData.separator ? "" : ((modelData.checkable ? (modelData.checked ? "✓ " : "　") : "") + modelData.label)
            enabled: modelData.enabled && !modelData.labelOnly && (modelData.sub || []).length === 0
            height: modelData.separator ? 9 : implicitHeight
            Accessible.name: modelData.label
            onTriggered: menu.win.act(modelData.id, modelData.arg)
            Rectangle {
                visible: modelData.separator
                anchors.verticalCenter: parent.verticalCenter
                x: 8; width: parent.width - 16; height: 1
                color: menu.win.pal.line
            }
            // A submenu opens beside its entry.
            Text {
                visible: (modelData.sub || []).length > 0
                anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                text: "▸"
                color: menu.win.pal.secondary
            }
            MouseArea {
                anchors.fill: parent
                enabled: (modelData.sub || []).length > 0
                visible: enabled
                Accessible.name: modelData.label
                onClicked: { subMenu.entries = modelData.sub; subMenu.popup(parent, parent.width, 0) }
            }
        }
    }
    property Menu subMenu: Menu {
        property var entries: []
        id: sub
        Repeater {
            model: sub.entries
            delegate: MenuItem {
                objectName: modelData.id + "-" + modelData.arg
                text: modelData.label
                Accessible.name: modelData.label
                onTriggered: { menu.win.act(modelData.id, modelData.arg); menu.close() }
            }
        }
    }
}
