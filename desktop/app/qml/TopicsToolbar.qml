import QtQuick

// The Topics page's header bar: its arrange menu and view switch.
ArrangeBar {
    prefix: "topics"
    arrange: order.arrange || ""
    groups: ["不分组", "按月份"]
    order: win.topicsOrder || ({})
}
