import QtQuick
import QtQuick.Controls

// The bar at the foot of a list page while cards or a topic are made from
// picked materials: the estimate waiting for 开始, the run with 停止, the
// outcome with 查看, or why it failed. The Cards page shows its synthesis
// through the same bar.
Rectangle {
    id: panel
    property var win
    property var m: ({})
    objectName: "make-panel"
    visible: m.shown === true
    width: parent ? parent.width : 600
    height: visible ? Math.max(56, row.implicitHeight + 20) : 0
    color: win.pal.surface
    border.color: win.pal.line
    radius: 10
    Row {
        id: row
        anchors { left: parent.left; leftMargin: 36; right: parent.right; rightMargin: 36; verticalCenter: parent.verticalCenter }
        spacing: 12
        Text {
            objectName: panel.objectName + "-text"
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - buttons.width - row.spacing
            wrapMode: Text.Wrap
            text: panel.m.text || ""
            color: panel.m.danger === true ? win.pal.danger : win.pal.secondary
            font.pixelSize: 13
        }
        Row {
            id: buttons
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Repeater {
                model: panel.m.buttons || []
                delegate: Act {
                    win: panel.win
                    objectName: modelData.id
                    arg: modelData.arg || ""
                    text: modelData.label
                    highlighted: modelData.primary
                    ghost: !modelData.primary
                    enabled: modelData.enabled
                    hoverEnabled: true
                    ToolTip.visible: hovered && !modelData.enabled && (panel.m.tip || "") !== ""
                    ToolTip.text: panel.m.tip || ""
                    Accessible.name: !modelData.enabled && (panel.m.tip || "") !== "" ? modelData.label + "：" + panel.m.tip : modelData.label
                }
            }
        }
    }
}
