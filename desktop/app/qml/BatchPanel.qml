import QtQuick
import QtQuick.Controls

// The report of an AI batch over picked materials: its price waiting for
// 确认, its progress with 停止, and what was done, failed or left out.
Rectangle {
    id: panel
    property var win
    readonly property var b: win.batchView || ({})
    objectName: "batch-panel"
    visible: b.shown === true
    width: parent ? parent.width : 600
    height: visible ? col.implicitHeight + 24 : 0
    radius: 10
    color: win.pal.surface
    border.color: win.pal.line
    Column {
        id: col
        x: 14; y: 12
        width: parent.width - 28
        spacing: 8
        // The lines, 0.5 rem apart.
        Column {
            objectName: "batch-rows"
            width: parent.width
            spacing: 8
            Repeater {
                model: panel.b.lines || []
                delegate: Text {
                    objectName: "batch-line-" + index
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: modelData
                    color: index === 0 ? win.pal.text : win.pal.secondary
                    font.pixelSize: index === 0 ? 14 : 12
                }
            }
        }
        Row {
            spacing: 8
            Act { win: panel.win; objectName: "batch-go"; visible: panel.b.canGo === true; text: "确认"; highlighted: true }
            Act { win: panel.win; objectName: "batch-cancel"; visible: panel.b.canCancel === true; text: "取消"; ghost: true }
            Act { win: panel.win; objectName: "batch-stop"; visible: panel.b.canStop === true; text: "停止" }
            Act { win: panel.win; objectName: "batch-dismiss"; visible: panel.b.canDismiss === true; text: "收起"; ghost: true }
        }
    }
}
