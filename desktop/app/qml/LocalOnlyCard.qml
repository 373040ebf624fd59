import QtQuick
import QtQuick.Controls

// 仅本地处理 in the AI section: the library's processing policy as an
// on/off switch; with it on nothing of the library goes to the cloud.
Section {
    id: card
    objectName: "settings-local-only"
    title: "仅本地处理"
    readonly property var v: (win.engineSection && win.engineSection.localOnly) || ({})
    Column {
        width: parent.width
        spacing: 8
        Row {
            spacing: 12
            topPadding: 10
            bottomPadding: 10
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: 260
                wrapMode: Text.Wrap
                text: "开启后，库中内容不交给云端。"
                color: win.pal.text
                font.pixelSize: 13
            }
            Segments {
                objectName: "local-only-switch"
                anchors.verticalCenter: parent.verticalCenter
                win: card.win
                items: card.v.segments || []
            }
        }
        Repeater {
            model: card.v.notes || []
            delegate: Text {
                objectName: "local-only-note-" + index
                width: 520
                wrapMode: Text.Wrap
                text: modelData
                color: win.pal.warning
                font.pixelSize: 12
            }
        }
        Text {
            objectName: "local-only-error"
            visible: (card.v.error || "") !== ""
            width: 520
            wrapMode: Text.Wrap
            text: card.v.error || ""
            color: win.pal.danger
            font.pixelSize: 13
        }
    }
}
