import QtQuick
import QtQuick.Controls

// The library operations the Materials page starts: moving materials to
// the recycle bin or into a folder, and making, renaming or removing a
// folder. It asks first; while varo runs the buttons wait; a refusal
// stays in the dialog with its reason.
Popup {
    id: dlg
    property var win
    readonly property var ops: win.opsDialog || ({})
    objectName: "ops-dialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 460
    padding: 20
    modal: true
    closePolicy: Popup.NoAutoClose
    visible: (ops.kind || "") !== "" && ops.shown === true
    background: Rectangle { radius: 12; color: win.pal.raised; border.color: win.pal.line }
    contentItem: Column {
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: dlg.ops.title || ""
        Text { objectName: "ops-title"; width: parent.width; wrapMode: Text.Wrap; text: dlg.ops.title || ""; color: win.pal.text; font.pixelSize: 16 }
        Text { objectName: "ops-body"; visible: text !== ""; width: parent.width; wrapMode: Text.Wrap; text: dlg.ops.body || ""; color: win.pal.secondary; font.pixelSize: 13 }
        TextField {
            id: nameBox
            objectName: "ops-name"
            readonly property bool forMaterial: dlg.ops.kind === "rename"
            visible: dlg.ops.kind === "folder-new" || dlg.ops.kind === "folder-rename" || dlg.ops.kind === "topic-rename" || forMaterial
            width: parent.width
            // What is being named: a material, a topic, or a folder.
            readonly property string what: forMaterial ? "素材名" : dlg.ops.kind === "topic-rename" ? "专题名" : "文件夹名"
            placeholderText: what
            Accessible.name: what
            onTextEdited: win.act("ops-text", text)
            onVisibleChanged: if (visible) { text = dlg.ops.text || ""; forceActiveFocus() }
            Keys.onReturnPressed: win.act("ops-confirm", "")
        }
        ListView {
            objectName: "move-list"
            visible: dlg.ops.kind === "move"
            width: parent.width
            height: visible ? Math.min(contentHeight, 220) : 0
            clip: true
            model: dlg.ops.kind === "move" ? (dlg.ops.folders || []) : []
            delegate: Rectangle {
                objectName: modelData.id
                // The folder the materials are in already is shown faint and takes no click.
                readonly property bool current: modelData.current
                width: ListView.view.width; height: 32; radius: 8
                color: modelData.selected ? win.pal.accentTint : (rowHover.hovered && !current ? win.pal.sunken : "transparent")
                Accessible.name: modelData.label + (current ? "（已在这里）" : "")
                Accessible.role: Accessible.RadioButton
                HoverHandler { id: rowHover }
                Row {
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "▭"; color: win.pal.secondary; font.pixelSize: 13 }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 28
                        elide: Text.ElideRight
                        text: modelData.label
                        color: parent.parent.current ? win.pal.muted : win.pal.text
                        font.pixelSize: 13
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !parent.current
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: win.act("ops-target", modelData.value)
                }
            }
        }
        Button {
            objectName: "move-folder-new"
            visible: dlg.ops.kind === "move"
            text: "新建文件夹…"
            Accessible.name: "新建文件夹…"
            flat: true
            enabled: !dlg.ops.busy
            onClicked: win.act("ops-new-folder", "")
        }
        Text { objectName: "ops-error"; visible: text !== ""; width: parent.width; wrapMode: Text.Wrap; text: dlg.ops.error || ""; color: win.pal.danger; font.pixelSize: 13 }
        Row {
            spacing: 8
            anchors.right: parent.right
            Button { objectName: "ops-cancel"; text: "取消"; Accessible.name: "取消"; enabled: !dlg.ops.busy; onClicked: win.act("ops-cancel", "") }
            Button {
                objectName: "ops-confirm"
                text: dlg.ops.busy ? "正在处理…" : (dlg.ops.confirm || "")
                Accessible.name: dlg.ops.confirm || ""
                // A rename waits for a name that is new.
                enabled: !dlg.ops.busy && !(dlg.ops.kind === "rename" &&
                                           (nameBox.text.trim() === "" || nameBox.text.trim() === dlg.ops.oldName))
                palette.buttonText: (dlg.ops.kind === "trash" || dlg.ops.kind === "folder-trash") ? win.pal.danger : win.pal.text
                onClicked: win.act("ops-confirm", "")
            }
        }
    }
}
