import QtQuick
import QtQuick.Controls

// The recipe editor: name, description and the steps (a form of steps or
// the raw text), the status line, the error and the save bar. Inputs keep
// what is typed; the Shell puts texts into them only when it fills them.
Column {
    id: ed
    property var win
    readonly property var v: win.recipeEditor || ({})
    readonly property bool on: !!v.enabled
    objectName: "recipe-editor"
    spacing: 8
    width: parent ? parent.width : 600
    property int serial: v.fill_serial || 0
    onSerialChanged: fill()
    Component.onCompleted: fill()
    function fill() {
        nameField.text = ed.v.name || ""
        descField.text = ed.v.description || ""
        stepsText.filling = true
        stepsText.text = ed.v.steps_text || ""
        stepsText.filling = false
    }
    Text { objectName: "recipe-editor-title"; text: ed.v.title || ""; color: win.pal.text; font.pixelSize: 15; font.weight: Font.DemiBold }
    Row {
        visible: !!ed.v.show_fields
        spacing: 8
        Text { width: 48; anchors.verticalCenter: parent.verticalCenter; text: "名称"; color: win.pal.secondary; font.pixelSize: 13 }
        TextField {
            id: nameField
            objectName: "recipe-name"
            width: Math.min(ed.width - 60, 420)
            enabled: ed.on
            Accessible.name: "名称"
            onTextEdited: win.act("recipe-input", "0\n" + text)
        }
    }
    Row {
        visible: !!ed.v.show_fields
        spacing: 8
        Text { width: 48; anchors.verticalCenter: parent.verticalCenter; text: "说明"; color: win.pal.secondary; font.pixelSize: 13 }
        TextField {
            id: descField
            objectName: "recipe-description"
            width: Math.min(ed.width - 60, 620)
            enabled: ed.on
            Accessible.name: "说明"
            onTextEdited: win.act("recipe-input", "1\n" + text)
        }
    }
    Row {
        spacing: 12
        Text { anchors.verticalCenter: parent.verticalCenter; text: "步骤"; color: win.pal.secondary; font.pixelSize: 13 }
        Act {
            visible: !!ed.v.toggle
            win: ed.win
            objectName: "steps-toggle"
            text: ed.v.toggle ? ed.v.toggle.label : ""
            enabled: !!ed.v.toggle && ed.v.toggle.enabled
            ghost: true
        }
    }
    TextArea {
        id: stepsText
        property bool filling: false
        objectName: "recipe-steps"
        visible: ed.v.mode === "raw"
        width: ed.width
        enabled: ed.on
        wrapMode: TextEdit.NoWrap
        font.family: "monospace"
        Accessible.name: "步骤原文"
        onTextChanged: if (!filling && visible) win.act("recipe-input", "2\n" + text)
    }
    Text {
        objectName: "recipe-steps-body"
        visible: text !== ""
        text: ed.v.body || ""
        color: ed.v.body_alert ? win.pal.danger : win.pal.secondary
        font.pixelSize: 13
    }
    Repeater {
        // By position, so rows (and what is typed in them) stay while the
        // editor is redrawn.
        model: ed.v.mode === "form" && ed.v.step_rows ? ed.v.step_rows.length : 0
        delegate: Rectangle {
            id: stepBox
            readonly property var r: ed.v.step_rows && index < ed.v.step_rows.length ? ed.v.step_rows[index] : ({})
            readonly property string at: String(index)
            objectName: "step-row-" + index
            width: ed.width
            height: stepCol.implicitHeight + 16
            radius: 8
            color: win.pal.sunken
            Column {
                id: stepCol
                x: 10; y: 8
                width: parent.width - 20
                spacing: 6
                Row {
                    spacing: 8
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "第 " + stepBox.r.n + " 步"; color: win.pal.text; font.pixelSize: 13 }
                    ComboBox {
                        objectName: "step-verb-" + index
                        visible: !stepBox.r.kept
                        width: 260
                        enabled: !!stepBox.r.editable
                        model: stepBox.r.verbs || []
                        currentIndex: stepBox.r.verb_index === undefined ? -1 : stepBox.r.verb_index
                        displayText: currentIndex < 0 ? "选一个动作" : currentText
                        Accessible.name: "第 " + stepBox.r.n + " 步做什么"
                        onActivated: (i) => win.act("step-verb", stepBox.at + "\n" + i)
                    }
                    ComboBox {
                        objectName: "step-input-" + index
                        visible: !stepBox.r.kept && !!stepBox.r.has_input
                        width: 240
                        enabled: !!stepBox.r.editable
                        model: (stepBox.r.inputs || []).map(o => o.label)
                        currentIndex: stepBox.r.input_index === undefined ? -1 : stepBox.r.input_index
                        Accessible.name: "第 " + stepBox.r.n + " 步的输入"
                        onActivated: (i) => {
                            var o = stepBox.r.inputs[i]
                            win.act("step-input", stepBox.at + "\n" + o.kind + "\n" + o.text)
                        }
                    }
                    Act { win: ed.win; objectName: "step-up-" + index; text: "上移"; ghost: true; enabled: !!stepBox.r.editable && index > 0 }
                    Act { win: ed.win; objectName: "step-down-" + index; text: "下移"; ghost: true; enabled: !!stepBox.r.editable && index + 1 < ed.v.step_rows.length }
                    Act { win: ed.win; objectName: "step-rm-" + index; text: "删掉"; ghost: true; enabled: !!stepBox.r.editable }
                }
                Text { visible: !!stepBox.r.kept; width: parent.width; wrapMode: Text.Wrap; text: stepBox.r.reason || ""; color: win.pal.secondary; font.pixelSize: 12 }
                Text { visible: !!stepBox.r.kept; text: stepBox.r.raw || ""; font.family: "monospace"; color: win.pal.secondary; font.pixelSize: 12 }
                TextField {
                    objectName: "step-literal-" + index
                    visible: !!stepBox.r.literal
                    width: Math.min(parent.width, 520)
                    enabled: !!stepBox.r.editable
                    placeholderText: "路径或网址"
                    property string key: ed.serial + "/" + stepBox.r.literal
                    onKeyChanged: text = stepBox.r.literal_value || ""
                    onTextEdited: win.act("step-field", stepBox.at + "\n@input\n" + text)
                }
                Text {
                    visible: !!stepBox.r.dangling
                    text: "接的那一步删掉了、或挪到了它后面：重新选它的输入。"
                    color: win.pal.danger
                    font.pixelSize: 12
                }
                Repeater {
                    model: stepBox.r.fields ? stepBox.r.fields.length : 0
                    delegate: Row {
                        readonly property var f: stepBox.r.fields && index < stepBox.r.fields.length ? stepBox.r.fields[index] : ({})
                        spacing: 8
                        CheckBox {
                            objectName: "step-flag-" + stepBox.at + "-" + parent.f.name
                            visible: parent.f.kind === "flag"
                            text: parent.f.name
                            checked: !!parent.f.on
                            enabled: !!stepBox.r.editable
                            onToggled: win.act("step-flag", stepBox.at + "\n" + parent.f.name + "\n" + (checked ? "1" : "0"))
                        }
                        Text {
                            visible: parent.f.kind === "option"
                            width: 120
                            anchors.verticalCenter: parent.verticalCenter
                            elide: Text.ElideRight
                            text: parent.f.name || ""
                            color: win.pal.secondary
                            font.pixelSize: 12
                        }
                        TextField {
                            objectName: "step-field-" + stepBox.at + "-" + parent.f.name
                            visible: parent.f.kind === "option"
                            width: 300
                            enabled: !!stepBox.r.editable
                            placeholderText: parent.f.help || ""
                            // Given twice or holding a line break: it cannot be sent as it stands.
                            color: parent.f.invalid ? win.pal.danger : win.pal.text
                            Accessible.name: parent.f.name || ""
                            property string key: ed.serial + "/" + parent.f.name
                            onKeyChanged: text = parent.f.value || ""
                            onTextEdited: win.act("step-field", stepBox.at + "\n" + parent.f.name + "\n" + text)
                        }
                    }
                }
                Act {
                    visible: (stepBox.r.more_label || "") !== ""
                    win: ed.win
                    objectName: "step-more-" + index
                    text: stepBox.r.more_label || ""
                    ghost: true
                    enabled: !!stepBox.r.editable
                }
                Text { objectName: "step-error-" + index; visible: (stepBox.r.error || "") !== ""; text: stepBox.r.error || ""; color: win.pal.danger; font.pixelSize: 12 }
            }
        }
    }
    Act { visible: !!ed.v.add; win: ed.win; objectName: "steps-add"; text: "＋ 加一步"; enabled: ed.on }
    Text { objectName: "steps-notice"; visible: (ed.v.notice || "") !== ""; text: ed.v.notice || ""; color: win.pal.secondary; font.pixelSize: 12 }
    Text { objectName: "recipe-status"; width: ed.width; wrapMode: Text.Wrap; text: ed.v.status_line || " "; color: win.pal.secondary; font.pixelSize: 12 }
    Text { objectName: "recipe-error"; visible: (ed.v.error || "") !== ""; width: ed.width; wrapMode: Text.Wrap; text: ed.v.error || ""; color: win.pal.danger; font.pixelSize: 12 }
    Row {
        spacing: 12
        Text { objectName: "recipe-unsaved"; visible: !!ed.v.unsaved; anchors.verticalCenter: parent.verticalCenter; text: "未保存的改动"; color: win.pal.secondary; font.pixelSize: 12 }
        Act { win: ed.win; objectName: "recipe-cancel"; text: "取消"; ghost: true; enabled: !!ed.v.cancel_enabled }
        Act { win: ed.win; objectName: "recipe-save"; text: ed.v.save_label || "保存"; enabled: !!ed.v.save_enabled; highlighted: true }
    }
}
