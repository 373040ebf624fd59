import QtQuick
import QtQuick.Controls

// The Topics page's header bar: the arrange menu (sort and grouping, kept
// in the preferences; each reloads the list from its first page) and the
// switch between tiles and rows.
Row {
    id: bar
    property var win
    readonly property var order: win.topicsOrder || ({})
    spacing: 8
    Button {
        objectName: "topics-arrange"
        text: (bar.order.arrange || "最近修改 · 不分组") + " ▾"
        Accessible.name: "排序与分组"
        onClicked: arrangeMenu.open()
        Menu {
            id: arrangeMenu
            y: parent.height
            MenuItem { text: "排序"; enabled: false }
            Repeater {
                model: ["最近修改", "标题"]
                delegate: MenuItem {
                    objectName: "topics-sort-" + index
                    text: modelData
                    checkable: true
                    checked: (bar.order.sort || 0) === index
                    onTriggered: win.act("topics-sort", String(index))
                }
            }
            MenuSeparator {}
            MenuItem { text: "分组"; enabled: false }
            Repeater {
                model: ["不分组", "按月份"]
                delegate: MenuItem {
                    objectName: "topics-group-" + index
                    text: modelData
                    checkable: true
                    checked: (bar.order.group || 0) === index
                    onTriggered: win.act("topics-group", String(index))
                }
            }
        }
    }
    Button {
        objectName: "topics-view-card"
        text: "卡片"
        checkable: true
        checked: !bar.order.list
        Accessible.name: "按卡片显示"
        onClicked: win.act("topics-view", "0")
    }
    Button {
        objectName: "topics-view-list"
        text: "列表"
        checkable: true
        checked: !!bar.order.list
        Accessible.name: "按列表显示"
        onClicked: win.act("topics-view", "1")
    }
}
