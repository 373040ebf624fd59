import QtQuick
import QtQuick.Controls

// The navigation rail: the mark, the eight pages, and the account badge.
Rectangle {
    id: rail
    objectName: "rail"
    property var win
    width: 56
    color: win.pal.window
    Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: win.pal.line }
    Column {
        anchors { top: parent.top; topMargin: 12; horizontalCenter: parent.horizontalCenter }
        spacing: 4
        Image {
            objectName: "app-icon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 34; height: 34
            sourceSize: Qt.size(68, 68)
            source: "qrc:/brand/app-icon.svg"
        }
        Repeater {
            model: win.navRows
            delegate: Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Rectangle {
                    visible: modelData.sep
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48; height: 1
                    color: win.pal.line
                }
                Rectangle {
                    id: entry
                    objectName: modelData.id
                    readonly property bool active: modelData.active
                    readonly property color tone: active ? win.pal.accent : win.pal.secondary
                    width: 48; height: col.implicitHeight + 12
                    radius: 10
                    color: active ? win.pal.accentTint : (hover.hovered || activeFocus ? win.pal.sunken : "transparent")
                    activeFocusOnTab: true
                    Accessible.name: modelData.label
                    Accessible.role: Accessible.PageTab
                    Keys.onReturnPressed: win.navClicked(modelData.page)
                    Keys.onSpacePressed: win.navClicked(modelData.page)
                    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                    MouseArea { anchors.fill: parent; onClicked: win.navClicked(modelData.page) }
                    ToolTip.visible: hover.hovered && modelData.tip !== ""
                    ToolTip.text: modelData.tip
                    Column {
                        id: col
                        anchors.centerIn: parent
                        spacing: 2
                        // The entry's line icon in the entry's colour; the glyph
                        // only where the program holds no icon.
                        Image {
                            objectName: modelData.id + "-icon"
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: (modelData.svg || "") !== ""
                            width: 20; height: 20
                            sourceSize: Qt.size(40, 40)
                            source: visible ? "data:image/svg+xml;utf8," + encodeURIComponent(modelData.svg.replace(/currentColor/g, String(entry.tone))) : ""
                        }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; visible: (modelData.svg || "") === ""; text: modelData.glyph; color: entry.tone; font.pixelSize: 18 }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: modelData.label; color: entry.tone; font.pixelSize: 10; font.weight: entry.active ? Font.DemiBold : Font.Normal }
                    }
                }
            }
        }
    }
    Rectangle {
        objectName: "nav-account"
        anchors { bottom: parent.bottom; bottomMargin: 12; horizontalCenter: parent.horizontalCenter }
        width: 34; height: 34; radius: 17
        color: win.page === 10 ? win.pal.accentTint : (badgeHover.hovered ? win.pal.sunken : win.pal.surface)
        border.color: win.page === 10 ? win.pal.accent : win.pal.line
        activeFocusOnTab: true
        Accessible.name: "账号：" + win.accountTip
        Accessible.role: Accessible.Button
        Keys.onReturnPressed: win.navClicked(10)
        HoverHandler { id: badgeHover; cursorShape: Qt.PointingHandCursor }
        MouseArea { anchors.fill: parent; onClicked: win.navClicked(10) }
        ToolTip.visible: badgeHover.hovered
        ToolTip.text: win.accountTip
        Text { anchors.centerIn: parent; text: win.accountInitial; color: win.pal.text; font.pixelSize: 15; font.weight: Font.DemiBold }
    }
}
