import QtQuick
import QtQuick.Controls

// The sign-in gate's welcome screen: icon and welcome line, the card of the
// gate's phase (texts and buttons as the program publishes them in `card`),
// the update notice and the footnote. Buttons report their id.
Rectangle {
    id: gate
    objectName: "gate"
    Accessible.name: "登录"
    property var card: ({})
    property var pal
    property int waitingFiles: 0
    signal action(string id)
    color: pal.window

    Flickable {
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: Math.max(column.implicitHeight, height)
        clip: true
        Column {
            id: column
            width: 420
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(0, (parent.height - implicitHeight) / 2)
            spacing: 24

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 64; height: 64; radius: 16
                    color: gate.pal.accent
                    Text { anchors.centerIn: parent; text: "v"; color: "white"; font.pixelSize: 36; font.bold: true }
                }
                Text {
                    objectName: "gate-title"
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 8
                    text: "欢迎使用 varo"
                    color: gate.pal.text
                    font.pixelSize: 24
                    font.weight: Font.DemiBold
                }
                Text {
                    width: 420
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "你的 AI 知识库：资料拖进来转成 Markdown，存在你自己的电脑上。"
                    color: gate.pal.muted
                }
            }

            Rectangle {
                objectName: "gate-card"
                width: 420
                height: cardColumn.implicitHeight + 48
                radius: 12
                color: gate.pal.surface
                border.color: gate.pal.line
                Column {
                    id: cardColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
                    spacing: 12
                    Repeater {
                        model: gate.card.features || []
                        Row {
                            spacing: 8
                            Rectangle { width: 6; height: 6; radius: 3; color: gate.pal.accent; anchors.verticalCenter: parent.verticalCenter }
                            Text { text: modelData; color: gate.pal.text; font.pixelSize: 14 }
                        }
                    }
                    Item { width: 1; height: 4; visible: (gate.card.features || []).length > 0 }
                    Repeater {
                        model: gate.card.lines || []
                        Text {
                            objectName: modelData.heading ? "gate-heading" : "gate-line-" + index
                            width: cardColumn.width
                            wrapMode: Text.Wrap
                            text: modelData.text
                            color: modelData.heading ? gate.pal.text : gate.pal.muted
                            font.pixelSize: modelData.heading ? 18 : 14
                            font.weight: modelData.heading ? Font.DemiBold : Font.Normal
                        }
                    }
                    Repeater {
                        model: gate.card.rows || []
                        Row {
                            id: buttonRow
                            property var buttons: modelData
                            spacing: 8
                            width: cardColumn.width
                            Repeater {
                                model: buttonRow.buttons
                                Button {
                                    objectName: modelData.id
                                    Accessible.name: modelData.label
                                    text: modelData.loading ? modelData.label + " …" : modelData.label
                                    enabled: modelData.enabled
                                    height: modelData.id === "login" || modelData.id === "cancel" ? 48 : implicitHeight
                                    width: buttonRow.buttons.length === 1
                                           ? buttonRow.width
                                           : (buttonRow.width - 8 * (buttonRow.buttons.length - 1)) / buttonRow.buttons.length
                                    highlighted: modelData.id === "login" || modelData.id === "retry"
                                    onClicked: gate.action(modelData.id)
                                    Keys.onReturnPressed: gate.action(modelData.id)
                                    BusyIndicator {
                                        visible: modelData.loading
                                        running: visible
                                        width: 20; height: 20
                                        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                                    }
                                }
                            }
                        }
                    }
                    Repeater {
                        model: gate.card.after || []
                        Text { width: cardColumn.width; wrapMode: Text.Wrap; text: modelData.text; color: gate.pal.muted; font.pixelSize: 13 }
                    }
                    Text {
                        objectName: "gate-update-notice"
                        visible: (gate.card.updateNotice || "") !== ""
                        width: cardColumn.width
                        wrapMode: Text.Wrap
                        text: gate.card.updateNotice || ""
                        color: gate.pal.muted
                    }
                    Button {
                        objectName: "update-blocked"
                        Accessible.name: "去官网下载"
                        visible: (gate.card.updateNotice || "") !== ""
                        text: "去官网下载"
                        onClicked: gate.action("update-blocked")
                    }
                    Text {
                        visible: gate.waitingFiles > 0
                        width: cardColumn.width
                        wrapMode: Text.Wrap
                        text: gate.waitingFiles + " 个文件等登录后导入"
                        color: gate.pal.muted
                        font.pixelSize: 13
                    }
                }
            }

            Text {
                objectName: "gate-footnote"
                visible: gate.card.footnote === true
                anchors.horizontalCenter: parent.horizontalCenter
                text: "登录一次就记住，之后打开直接进库。"
                color: gate.pal.muted
                font.pixelSize: 12
            }
        }
    }
}
