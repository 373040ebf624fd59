import QtQuick
import QtQuick.Controls

// A shelf page's arrange menu (sort and grouping, kept in the preferences;
// each reloads the list from its first page) and the switch between tiles
// and rows. The page's own prefix names its buttons and actions.
Row {
    id: bar
    property var win
    property string prefix
    property string arrange
    property var groups: []
    property var order: ({})
    spacing: 8
    Button {
        objectName: bar.prefix + "-arrange"
        text: (bar.arrange || "最近修改 · 不分组") + " ▾"
        Accessible.name: "排序与分组"
        onClicked: arrangeMenu.open()
        Menu {
            id: arrangeMenu
            y: parent.height
            MenuItem { text: "排序"; enabled: false }
            Repeater {
                model: ["最近修改", "标题"]
                delegate: MenuItem {
                    objectName: bar.prefix + "-sort-" + index
                    text: modelData
                    checkable: true
                    checked: (bar.order.sort || 0) === index
                    onTriggered: bar.win.act(bar.prefix + "-sort", String(index))
                }
            }
            // The grouping part only when the page has groupings.
            MenuSeparator { visible: bar.groups.length > 0; height: visible ? implicitHeight : 0 }
            MenuItem { text: "分组"; enabled: false; visible: bar.groups.length > 0; height: visible ? implicitHeight : 0 }
            Repeater {
                model: bar.groups
                delegate: MenuItem {
                    objectName: bar.prefix + "-group-" + index
                    text: modelData
                    checkable: true
                    checked: (bar.order.group || 0) === index
                    onTriggered: bar.win.act(bar.prefix + "-group", String(index))
                }
            }
        }
    }
    Button {
        objectName: bar.prefix + "-view-card"
        text: "卡片"
        checkable: true
        checked: !bar.order.list
        Accessible.name: "按卡片显示"
        onClicked: bar.win.act(bar.prefix + "-view", "0")
    }
    Button {
        objectName: bar.prefix + "-view-list"
        text: "列表"
        checkable: true
        checked: !!bar.order.list
        Accessible.name: "按列表显示"
        onClicked: bar.win.act(bar.prefix + "-view", "1")
    }
}
