import QtQuick
import QtQuick.Controls

// The Cards page's header bar: the source picker, then the arrange menu
// and the view switch.
Row {
    id: bar
    property var win
    property var view: ({})
    readonly property var order: win.cardsOrder || ({})
    spacing: 8
    Button {
        id: sourceButton
        objectName: "cards-source"
        text: (bar.view.sourceChip || "全部来源") + " ▾"
        Accessible.name: "来源素材"
        onClicked: sourceMenu.open()
        Menu {
            id: sourceMenu
            y: parent.height
            MenuItem {
                objectName: "cards-source-all"
                text: "全部来源"
                checkable: true
                checked: !(bar.view.sources || []).some(e => e.chosen)
                onTriggered: win.act("cards-source", "")
            }
            Repeater {
                model: bar.view.sources || []
                delegate: MenuItem {
                    objectName: "cards-source-" + index
                    text: modelData.label
                    checkable: true
                    checked: modelData.chosen
                    onTriggered: win.act("cards-source", modelData.doc + "\n" + modelData.title)
                }
            }
        }
    }
    ArrangeBar {
        win: bar.win
        prefix: "cards"
        arrange: bar.view.arrange || ""
        groups: ["不分组", "按来源素材", "按卡法"]
        order: bar.order
    }
}
