import QtQuick
import QtQuick.Controls

// The list slot of the Import page: a list page being read (after 0.3 s),
// or the list read from it with its entries to pick, and the hint of a
// listing that failed.
Column {
    id: slot
    property var win
    readonly property var v: win ? win.listSlot : null
    spacing: 8
    width: parent ? parent.width : 600

    Text {
        objectName: "list-hint"
        visible: text !== ""
        width: slot.width
        wrapMode: Text.Wrap
        text: win && win.listHint ? win.listHint : ""
        color: win ? win.pal.alert : "red"
        font.pixelSize: 12
    }
    Row {
        objectName: "list-reading"
        visible: !!slot.v && slot.v.kind === "reading"
        spacing: 8
        Text { anchors.verticalCenter: parent.verticalCenter; text: "正在读取列表…"; color: win ? win.pal.secondary : "gray"; font.pixelSize: 12 }
        Act { win: slot.win; objectName: "list-reading-stop"; text: "取消"; ghost: true; Accessible.name: "取消读取列表" }
    }
    Rectangle {
        objectName: "list-card"
        visible: !!slot.v && slot.v.kind === "card"
        width: slot.width
        height: visible ? card.implicitHeight + 24 : 0
        radius: 10
        color: win ? win.pal.surface : "white"
        border.color: win ? win.pal.line : "gray"
        Column {
            id: card
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            Text {
                objectName: "list-title"
                width: parent.width
                elide: Text.ElideRight
                text: slot.v && slot.v.title ? slot.v.title : ""
                color: win ? win.pal.text : "black"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "list-summary"
                width: parent.width
                wrapMode: Text.Wrap
                text: slot.v && slot.v.summary ? slot.v.summary : ""
                color: win ? win.pal.textSecondary : "gray"
                font.pixelSize: 12
            }
            ListView {
                objectName: "list-entries"
                width: parent.width
                height: Math.min(contentHeight, 280)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                model: slot.v && slot.v.entries ? slot.v.entries : []
                delegate: CheckBox {
                    objectName: "list-entry-" + index
                    width: ListView.view.width
                    text: modelData.title + (modelData.in_library ? "（已在库里）" : "")
                    checked: !!modelData.checked
                    enabled: !modelData.in_library
                    Accessible.name: modelData.title
                    onToggled: slot.win.act("list-entry", String(index))
                }
            }
            Row {
                spacing: 8
                Act { win: slot.win; objectName: "list-dismiss"; text: "不导了"; ghost: true }
                Act {
                    win: slot.win
                    objectName: "list-import"
                    text: slot.v && slot.v.import_label ? slot.v.import_label : ""
                    enabled: !!slot.v && !!slot.v.import_enabled
                }
            }
        }
    }
}
