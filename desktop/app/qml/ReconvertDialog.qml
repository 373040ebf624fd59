import QtQuick
import QtQuick.Controls

// Converting a material again: the question with its price, the running
// text while varo converts, then the offer to swap in a result kept beside
// the old text, or the note that it became an entry of its own.
Popup {
    id: dlg
    property var win
    readonly property var d: win.reconvertDialog || ({})
    objectName: "reconvert-dialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 420
    padding: 20
    modal: true
    closePolicy: Popup.NoAutoClose
    visible: (d.kind || "") !== "" && d.shown === true
    background: Rectangle { radius: 12; color: win.pal.raised; border.color: win.pal.line }
    contentItem: Column {
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: dlg.d.title || ""
        Text { objectName: "reconvert-title"; width: parent.width; wrapMode: Text.Wrap; text: dlg.d.title || ""; color: win.pal.text; font.pixelSize: 15 }
        Text { objectName: "reconvert-body"; visible: text !== ""; width: parent.width; wrapMode: Text.Wrap; text: dlg.d.body || ""; color: win.pal.secondary; font.pixelSize: 12 }
        Text { objectName: "reconvert-error"; visible: text !== ""; width: parent.width; wrapMode: Text.Wrap; text: dlg.d.error || ""; color: win.pal.danger; font.pixelSize: 12 }
        Row {
            spacing: 8
            anchors.right: parent.right
            Button {
                objectName: "reconvert-cancel"
                text: dlg.d.cancel || "取消"
                Accessible.name: dlg.d.cancel || "取消"
                enabled: dlg.d.cancelEnabled === true
                onClicked: win.act("reconvert-cancel", "")
            }
            Button {
                objectName: "reconvert-ok"
                text: dlg.d.busy ? "正在处理…" : (dlg.d.confirm || "")
                Accessible.name: dlg.d.confirm || ""
                enabled: dlg.d.confirmEnabled === true
                highlighted: dlg.d.danger !== true
                palette.buttonText: dlg.d.danger === true ? win.pal.danger : win.pal.text
                onClicked: win.act("reconvert-ok", "")
            }
        }
    }
}
