import QtQuick
import QtQuick.Controls

// One recipe: its title line, run and edit buttons, description, the check
// line, the line of its newest run and, when opened, the view of a
// built-in recipe. Everything comes from the card the Shell built.
Rectangle {
    id: card
    property var win
    property var c: ({})
    objectName: "recipe-card-" + c.name
    width: parent ? parent.width : 600
    height: col.implicitHeight + 24
    radius: 10
    color: win.pal.surface
    border.color: win.pal.line
    Accessible.name: c.title
    Column {
        id: col
        x: 16; y: 12
        width: card.width - 32
        spacing: 6
        Item {
            width: parent.width
            height: Math.max(titleRow.implicitHeight, buttons.implicitHeight)
            Row {
                id: titleRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text { objectName: "recipe-title-" + card.c.name; text: card.c.title; color: win.pal.text; font.pixelSize: 14 }
                Text { visible: card.c.small_name !== ""; text: card.c.small_name; color: win.pal.muted; font.pixelSize: 12; anchors.baseline: parent.children[0].baseline }
                Rectangle {
                    visible: card.c.cloud
                    width: tag.implicitWidth + 12; height: tag.implicitHeight + 2
                    radius: 4; color: "transparent"; border.color: win.pal.line
                    Text { id: tag; anchors.centerIn: parent; text: "云端"; color: win.pal.secondary; font.pixelSize: 11 }
                }
                Text { visible: card.c.saved; text: "已保存"; color: win.pal.success; font.pixelSize: 12 }
            }
            Row {
                id: buttons
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                spacing: 6
                Repeater {
                    model: card.c.buttons || []
                    delegate: Act {
                        win: card.win
                        objectName: modelData.id
                        text: modelData.label
                        enabled: modelData.enabled
                        danger: modelData.emph
                        highlighted: modelData.emph
                    }
                }
            }
        }
        Text { visible: card.c.description !== ""; width: parent.width; wrapMode: Text.Wrap; text: card.c.description; color: win.pal.secondary; font.pixelSize: 12 }
        Text { visible: card.c.cloud_hint !== ""; text: card.c.cloud_hint; color: win.pal.muted; font.pixelSize: 12 }
        Text {
            objectName: "recipe-check-" + card.c.name
            visible: !!card.c.check
            width: parent.width; wrapMode: Text.Wrap
            text: card.c.check ? card.c.check.text : ""
            color: card.c.check && card.c.check.alert ? win.pal.danger : win.pal.secondary
            font.pixelSize: 12
        }
        Row {
            visible: !!card.c.run
            spacing: 8
            Text {
                objectName: "recipe-last-" + card.c.name
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, col.width - 260); elide: Text.ElideMiddle
                text: card.c.run ? card.c.run.status + (card.c.run.sep ? " · " : "") : ""
                color: win.pal.secondary; font.pixelSize: 12
            }
            Text {
                objectName: "recipe-last-detail-" + card.c.name
                anchors.verticalCenter: parent.verticalCenter
                visible: !!card.c.run && card.c.run.detail !== ""
                width: Math.min(implicitWidth, col.width - 200); wrapMode: Text.Wrap
                text: card.c.run ? card.c.run.detail : ""
                color: win.pal.danger; font.pixelSize: 12
            }
            Repeater {
                model: card.c.run ? card.c.run.actions : []
                delegate: Act { win: card.win; objectName: modelData.id; text: modelData.label; ghost: true }
            }
        }
        Column {
            objectName: "recipe-opened-" + card.c.name
            visible: !!card.c.view
            width: parent.width
            topPadding: 12
            spacing: 8
            Text { visible: !!card.c.view && !!card.c.view.error; text: card.c.view && card.c.view.error ? card.c.view.error : ""; color: win.pal.danger; font.pixelSize: 12 }
            Text { visible: !!card.c.view && !!card.c.view.loading; text: "正在读…"; color: win.pal.secondary; font.pixelSize: 12 }
            // The labelled blocks: a 40 px label cell beside one line per value.
            Row {
                objectName: "recipe-steps-block"
                visible: !!card.c.view && !!card.c.view.steps
                spacing: 8
                Text { width: 40; text: "步骤"; color: win.pal.text; font.pixelSize: 12 }
                Column {
                    spacing: 2
                    Repeater {
                        model: card.c.view && card.c.view.steps ? card.c.view.steps : []
                        delegate: Text { objectName: "recipe-step-" + index; text: modelData; color: win.pal.secondary; font.pixelSize: 12 }
                    }
                }
            }
            Row {
                objectName: "recipe-params-block"
                visible: !!card.c.view && !!card.c.view.params && card.c.view.params.length > 0
                spacing: 8
                Text { width: 40; text: "参数"; color: win.pal.text; font.pixelSize: 12 }
                Column {
                    spacing: 2
                    Repeater {
                        model: card.c.view && card.c.view.params ? card.c.view.params : []
                        delegate: Text { text: modelData; color: win.pal.secondary; font.pixelSize: 12 }
                    }
                }
            }
            Act { visible: !!card.c.view && !!card.c.view.raw_label; win: card.win; objectName: "recipe-raw"; text: card.c.view && card.c.view.raw_label ? card.c.view.raw_label : ""; ghost: true }
            TextArea {
                objectName: "recipe-view"
                visible: !!card.c.view && card.c.view.raw_open && !!card.c.view.raw_label
                width: parent.width
                readOnly: true
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                text: card.c.view && card.c.view.raw ? card.c.view.raw : ""
            }
            Act { win: card.win; objectName: "recipe-fold"; text: "收起"; enabled: !!card.c.view && card.c.view.fold_enabled }
        }
        Loader {
            active: !!card.c.editor
            visible: active
            width: parent.width
            sourceComponent: RecipeEditor { win: card.win; width: col.width }
        }
        Text {
            objectName: "recipe-rm-note-" + card.c.name
            visible: !!card.c.rm_note
            text: card.c.rm_note ? card.c.rm_note.text : ""
            color: card.c.rm_note && card.c.rm_note.alert ? win.pal.danger : win.pal.secondary
            font.pixelSize: 12
        }
    }
}
