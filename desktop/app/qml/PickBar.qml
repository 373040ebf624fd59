import QtQuick
import QtQuick.Controls

// The bar over a list while its rows are picked: how many, and what can
// be done with them (a disabled button says why in its tooltip).
Rectangle {
    id: bar
    property var win
    property var view: win.pickView || ({})
    objectName: "pick-bar"
    visible: view.on === true
    width: parent ? parent.width : 600
    height: visible ? 44 : 0
    radius: 10
    color: win.pal.accentTint
    border.color: win.pal.line
    ItemMenu { id: aiMenu; objectName: "dropdown-menu:pick-ai"; win: bar.win; entries: bar.view.aiMenu || [] }
    ItemMenu { id: processMenu; objectName: "dropdown-menu:pick-process"; win: bar.win; entries: bar.view.processMenu || [] }
    Row {
        anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
        spacing: 8
        Text {
            objectName: "pick-count"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.view.label || ""
            color: win.pal.secondary
            font.pixelSize: 13
        }
        Repeater {
            model: bar.view.buttons || []
            delegate: Button {
                objectName: modelData.id
                text: modelData.label
                enabled: modelData.enabled
                height: 30
                Accessible.name: modelData.tip !== "" ? modelData.label + "：" + modelData.tip : modelData.label
                ToolTip.visible: hovered && modelData.tip !== ""
                ToolTip.text: modelData.tip
                hoverEnabled: true
                onClicked: {
                    // The AI and 加工 buttons open their menus; every other one acts.
                    if (modelData.id === "pick-ai") aiMenu.popup(this, 0, height)
                    else if (modelData.id === "pick-process") processMenu.popup(this, 0, height)
                    else win.act(modelData.id, "")
                }
            }
        }
    }
}
