import QtQuick
import QtQuick.Controls

// The Cards page's order, grouping and view: each choice is kept in the
// preferences and reloads the list from its first page.
Row {
    id: bar
    property var win
    readonly property var order: win.cardsOrder || ({})
    spacing: 8
    ComboBox {
        objectName: "cards-sort"
        width: 150
        model: ["最近改过的在前", "按标题"]
        currentIndex: bar.order.sort || 0
        Accessible.name: "排序"
        onActivated: (i) => win.act("cards-sort", String(i))
    }
    ComboBox {
        objectName: "cards-group"
        width: 150
        model: ["不分组", "按来源素材", "按卡法"]
        currentIndex: bar.order.group || 0
        Accessible.name: "分组"
        onActivated: (i) => win.act("cards-group", String(i))
    }
    Button {
        objectName: "cards-view-tiles"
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
