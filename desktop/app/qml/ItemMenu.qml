import QtQuick
import QtQuick.Controls

// A popup menu drawn from the entries the Shell decided (ids, labels,
// disabled ones, separators, check marks, one level of submenu); a choice
// goes to the Shell as an action with the entry's id and argument.
Menu {
    id: itemMenuRoot
    property var win
    property var entries: []
    Repeater {
        model: itemMenuRoot.entries
        delegate: MenuItem {
            objectName: modelData.separator ? "" : (modelData.id + (modelData.arg !== "" ? "-" + modelData.arg : ""))
            text: modelData.separator ? "" : ((modelData.checkable ? (modelData.checked ? "✓ " : "　") : "") + modelData.label)
            readonly property bool hasSub: (modelData.sub || []).length > 0
            enabled: modelData.enabled && !modelData.labelOnly
            // Entries that cannot be chosen look it; a line of text reads plainly.
            opacity: enabled || modelData.labelOnly || modelData.separator ? 1 : 0.45
            height: modelData.separator ? 9 : implicitHeight
            Accessible.name: modelData.label
            onTriggered: {
                if (hasSub) {
                    // A submenu opens where its entry was.
                    itemMenuRoot.subMenu.entries = modelData.sub
                    itemMenuRoot.subMenu.popup()
                } else {
                    itemMenuRoot.win.act(modelData.id, modelData.arg)
                }
            }
            Rectangle {
                visible: modelData.separator
                anchors.verticalCenter: parent.verticalCenter
                x: 8; width: parent.width - 16; height: 1
                color: itemMenuRoot.win.pal.line
            }
            // A submenu opens beside its entry.
            Text {
                visible: parent.hasSub
                anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                text: "▸"
                color: itemMenuRoot.win.pal.secondary
            }
        }
    }
    property Menu subMenu: Menu {
        property var entries: []
        id: sub
        parent: itemMenuRoot.parent
        Repeater {
            model: sub.entries
            delegate: MenuItem {
                objectName: modelData.id + "-" + modelData.arg
                text: modelData.label
                Accessible.name: modelData.label
                onTriggered: { itemMenuRoot.win.act(modelData.id, modelData.arg); itemMenuRoot.close() }
            }
        }
    }
}
