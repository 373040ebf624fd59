import QtQuick
import QtQuick.Controls

// The Cards page's header bar: the source picker, the arrange menu (sort
// and grouping, kept in the preferences; each reloads the list from its
// first page) and the switch between tiles and rows.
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
    Button {
        objectName: "cards-arrange"
        text: (bar.view.arrange || "最近修改 · 不分组") + " ▾"
        Accessible.name: "排序与分组"
        onClicked: arrangeMenu.open()
        Menu {
            id: arrangeMenu
            y: parent.height
            MenuItem { text: "排序"; enabled: false }
            Repeater {
                model: ["最近修改", "标题"]
                delegate: MenuItem {
                    objectName: "cards-sort-" + index
                    text: modelData
                    checkable: true
                    checked: (bar.order.sort || 0) === index
                    onTriggered: win.act("cards-sort", String(index))
                }
            }
            MenuSeparator {}
            MenuItem { text: "分组"; enabled: false }
            Repeater {
                model: ["不分组", "按来源素材", "按卡法"]
                delegate: MenuItem {
                    objectName: "cards-group-" + index
                    text: modelData
                    checkable: true
                    checked: (bar.order.group || 0) === index
                    onTriggered: win.act("cards-group", String(index))
                }
            }
        }
    }
    Button {
        objectName: "cards-view-card"
        text: "卡片"
        checkable: true
        checked: !bar.order.list
        Accessible.name: "按卡片显示"
        onClicked: win.act("cards-view", "0")
    }
    Button {
        objectName: "cards-view-list"
        text: "列表"
        checkable: true
        checked: !!bar.order.list
        Accessible.name: "按列表显示"
        onClicked: win.act("cards-view", "1")
    }
}
