import QtQuick
import QtQuick.Controls

// The activity drawer along the right edge: running work first, then what
// waits for the user.
Rectangle {
    id: drawer
    objectName: "activity-drawer"
    property var win
    width: 420
    color: win.pal.surface
    // Each opening starts at the top of the list (or where the Shell asks),
    // whatever it was scrolled to before it closed.
    onVisibleChanged: if (visible) list.contentY = win.activityScroll
    // Its shadow falls on the page to its left.
    Rectangle {
        anchors { right: parent.left; top: parent.top; bottom: parent.bottom }
        width: 15
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.10) }
        }
    }
    Rectangle { anchors { left: parent.left; top: parent.top; bottom: parent.bottom } width: 1; color: win.pal.line }
    Row {
        id: head
        x: 22; y: 20
        width: parent.width - 44
        Text { width: parent.width - close.width; anchors.verticalCenter: parent.verticalCenter; text: "任务"; color: win.pal.text; font.pixelSize: 18; font.weight: Font.DemiBold }
        Act { id: close; win: drawer.win; objectName: "activity-close"; text: "✕"; ghost: true; width: 32; Accessible.name: "关上任务" }
    }
    Flickable {
        id: list
        objectName: "activity-list"
        anchors { top: head.bottom; topMargin: 14; left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 22; rightMargin: 22; bottomMargin: 16 }
        contentHeight: items.implicitHeight
        clip: true
        contentY: win.activityScroll
        Column {
            id: items
            width: list.width
            Text {
                objectName: "activity-empty"
                visible: win.activitySections.length === 0
                text: "没有在跑或等你处理的任务"
                color: win.pal.secondary
                font.pixelSize: 14
            }
            Repeater {
                model: win.activitySections
                delegate: Column {
                    width: items.width
                    Item {
                        width: parent.width; height: 32
                        Text { anchors.verticalCenter: parent.verticalCenter; text: modelData.title; color: win.pal.secondary; font.pixelSize: 12 }
                    }
                    Repeater {
                        model: modelData.items
                        delegate: Rectangle {
                            objectName: "activity-row-" + index
                            // As tall as its lines: a progress bar and a detail line both fit.
                            width: items.width; height: Math.max(72, rowLines.implicitHeight + 16)
                            radius: 8
                            color: modelData.key === win.activityFocus ? win.pal.accentTint : "transparent"
                            Accessible.name: modelData.title + " " + modelData.detail
                            Column {
                                id: rowLines
                                x: 8; y: 8
                                width: parent.width - 16
                                spacing: 4
                                Text {
                                    objectName: "activity-" + modelData.key + "-title"
                                    width: parent.width; elide: Text.ElideMiddle; text: modelData.title; color: win.pal.text; font.pixelSize: 13
                                    // A row that leads somewhere (the migration to its panel) opens it on a click.
                                    Accessible.role: (modelData.go || "") !== "" ? Accessible.Link : Accessible.StaticText
                                    Accessible.name: modelData.title
                                    activeFocusOnTab: (modelData.go || "") !== ""
                                    font.underline: activeFocus
                                    Keys.onReturnPressed: win.act(modelData.go, "")
                                    MouseArea {
                                        anchors.fill: parent
                                        enabled: (modelData.go || "") !== ""
                                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                        onClicked: win.act(modelData.go, "")
                                    }
                                }
                                ProgressBar {
                                    objectName: "activity-progress"
                                    visible: modelData.running
                                    width: parent.width
                                    from: 0; to: 1
                                    // Without a page count the bar only says it runs.
                                    indeterminate: modelData.fraction < 0
                                    value: Math.max(0, modelData.fraction)
                                    Accessible.name: "进度"
                                }
                                Row {
                                    width: parent.width
                                    spacing: 8
                                    Text { objectName: "activity-detail"; width: parent.width - (seen.visible ? seen.width + 8 : 0) - (rowAct.visible ? rowAct.width + 8 : 0); anchors.verticalCenter: parent.verticalCenter; elide: Text.ElideRight; text: modelData.detail; color: win.pal.secondary; font.pixelSize: 12 }
                                    // A row's own step (取消, 去确认, 停止, 查看) when it has one.
                                    Act { id: rowAct; win: drawer.win; objectName: "activity-" + modelData.key + "-act"; act: modelData.action || ""; arg: modelData.arg || ""; visible: (modelData.button || "") !== ""; text: modelData.button || ""; ghost: true }
                                    Act { id: seen; win: drawer.win; objectName: "activity-dismiss"; arg: modelData.key; visible: modelData.waiting && (modelData.button || "") === ""; text: "知道了"; ghost: true }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
