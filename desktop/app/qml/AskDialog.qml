import QtQuick
import QtQuick.Controls

// The ask before priced work: what it costs in AI points, which engine
// takes each kind of work left to the user, and whether the balance pays.
// Everything shown comes from the window's view of the Feeder's open ask.
Rectangle {
    id: overlay
    property var win
    property var ask: null
    property bool pricing: false
    objectName: "consent-overlay"
    visible: !!ask
    color: Qt.rgba(0, 0, 0, 0.25)
    MouseArea { anchors.fill: parent }  // the page beneath takes no clicks
    // Escape backs out as "取消" does: the entries stay in the queue.
    activeFocusOnTab: false
    onVisibleChanged: if (visible) forceActiveFocus()
    Keys.onEscapePressed: win.act("dialog-cancel", "")
    DialogPanel {
        objectName: "consent-dialog"
        anchors.centerIn: parent
        win: overlay.win
        title: ask ? ask.header : ""
        Accessible.name: ask ? ask.header : ""
        Accessible.role: Accessible.Dialog
        // The inputs, when there are several.
        Rectangle {
            objectName: "dialog-list"
            visible: !!(ask && ask.list.length > 0)
            width: parent.width
            height: Math.min(168, listCol.implicitHeight + 2)
            color: "transparent"
            border.color: win.pal.line
            radius: 6
            clip: true
            Flickable {
                anchors.fill: parent
                anchors.margins: 1
                contentHeight: listCol.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Column {
                    id: listCol
                    width: parent.width
                    Repeater {
                        model: ask ? ask.list : []
                        delegate: Item {
                            objectName: "dialog-list-row-" + index
                            width: listCol.width
                            height: 28
                            // 12 px at either end and between: the price keeps its width.
                            Text {
                                objectName: "dialog-list-name-" + index
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.max(0, parent.width - right.implicitWidth - 36)
                                elide: Text.ElideRight
                                text: modelData.name
                                color: win.pal.text
                                font.pixelSize: 13
                            }
                            Text {
                                id: right
                                objectName: "dialog-list-right-" + index
                                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                                text: modelData.right
                                color: win.pal.secondary
                                font.pixelSize: 13
                            }
                        }
                    }
                }
            }
        }
        // An engine for each kind of work the settings leave to the user.
        Repeater {
            model: ask ? ask.rows : []
            delegate: Row {
                spacing: 8
                Text {
                    width: 88
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.name
                    color: win.pal.secondary
                    font.pixelSize: 13
                }
                Repeater {
                    model: [modelData.local, modelData.cloud]
                    delegate: Act {
                        required property var modelData
                        win: overlay.win
                        objectName: modelData.id
                        act: modelData.clickable ? "consent-choice" : ""
                        arg: modelData.kind + "," + modelData.option
                        text: modelData.text
                        enabled: modelData.clickable
                        ghost: !modelData.selected
                        highlighted: modelData.selected
                        ToolTip.visible: hovered && modelData.tooltip !== ""
                        ToolTip.text: modelData.tooltip
                        Accessible.description: modelData.tooltip
                    }
                }
            }
        }
        Column {
            width: parent.width
            spacing: 4
            Text {
                objectName: "dialog-cost"
                visible: text !== ""
                width: parent.width; wrapMode: Text.Wrap
                text: ask ? ask.costLine : ""
                color: win.pal.text; font.pixelSize: 13
            }
            Text {
                objectName: "dialog-notes"
                visible: text !== ""
                width: parent.width; wrapMode: Text.Wrap
                text: ask ? ask.notes : ""
                color: win.pal.text; font.pixelSize: 13
            }
            Text {
                objectName: "dialog-balance"
                visible: text !== ""
                text: ask ? ask.balanceLine : ""
                color: win.pal.secondary; font.pixelSize: 13
            }
            // Kept while any kind may be chosen, so the dialog does not
            // jump when the last choice is made.
            Text {
                objectName: "dialog-choice-hint"
                visible: !!(ask && ask.choiceHintRow)
                width: parent.width; height: 20
                text: ask ? ask.choiceHint : ""
                color: win.pal.secondary; font.pixelSize: 13
            }
            Repeater {
                model: ask ? ask.warnings : []
                delegate: Text {
                    objectName: "dialog-warning-" + index
                    width: parent ? parent.width : 0; wrapMode: Text.Wrap
                    text: modelData
                    color: win.pal.danger; font.pixelSize: 13
                }
            }
        }
        Item {
            width: parent.width
            height: okButton.implicitHeight
            Row {
                spacing: 8
                Act {
                    win: overlay.win; objectName: "dialog-reestimate"; ghost: true
                    visible: !!(ask && ask.reestimate)
                    enabled: !!(ask && ask.reestimateEnabled)
                    text: "重新估算"
                }
                Act {
                    win: overlay.win; objectName: "dialog-fit"; ghost: true
                    visible: !!(ask && ask.fit > 0)
                    arg: ask ? String(ask.fit) : ""
                    text: ask ? ask.fitLabel : ""
                    ToolTip.visible: hovered
                    ToolTip.text: "按列表次序，其余留在列表里"
                }
                Act {
                    win: overlay.win; objectName: "dialog-top-up"; ghost: true
                    visible: !!(ask && ask.short)
                    text: "补充点数"
                    ToolTip.visible: hovered
                    ToolTip.text: "在网页版补充"
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                Act {
                    win: overlay.win; objectName: "dialog-cancel"; ghost: true
                    text: ask ? ask.cancelLabel : "取消"
                }
                Act {
                    id: okButton
                    win: overlay.win; objectName: "dialog-ok"
                    enabled: !!(ask && ask.okEnabled) && !overlay.pricing
                    text: ask ? ask.okLabel : ""
                }
            }
        }
    }
}
