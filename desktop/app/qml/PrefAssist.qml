import QtQuick
import QtQuick.Controls

// "AI 帮你配" over a new writing-preference entry: one sentence, a price
// asked first, the draft put into the form (or kept when the form moved on).
Rectangle {
    id: box
    property var win
    readonly property var a: win.prefsAssist || ({})
    objectName: "pref-ask"
    visible: a.offered === true
    width: parent ? parent.width : 400
    height: visible ? col.implicitHeight + 24 : 0
    radius: 8
    color: win.pal.sunken
    border.color: win.pal.line
    Column {
        id: col
        x: 12; y: 12
        width: parent.width - 24
        spacing: 6
        Text { text: "AI 帮你配"; color: win.pal.text; font.pixelSize: 13; font.weight: Font.Medium }
        TextArea {
            objectName: "pref-ask-text"
            width: parent.width
            height: Math.max(56, implicitHeight)
            wrapMode: TextEdit.Wrap
            // The kind's own example; none for the kinds that have none.
            placeholderText: ((win.prefsView || {}).open || {}).assistExample || ""
            Accessible.name: "AI 帮你配：想要什么样的"
            background: Rectangle { color: win.pal.surface; border.color: win.pal.line; radius: 6 }
            onTextChanged: if (activeFocus) win.act("pref-ask-text", text)
        }
        Row {
            spacing: 8
            Act { win: box.win; objectName: "pref-ask-go"; text: "AI 生成"; enabled: !box.a.busy }
            Text {
                objectName: "pref-ask-status"
                anchors.verticalCenter: parent.verticalCenter
                text: box.a.status || " "
                color: box.a.error ? win.pal.danger : win.pal.muted
                font.pixelSize: 12
                width: Math.min(implicitWidth, 360)
                wrapMode: Text.Wrap
            }
            Act { win: box.win; objectName: "pref-kept-fill"; visible: box.a.kept === true; text: "填入"; ghost: true }
            Act { win: box.win; objectName: "pref-kept-drop"; visible: box.a.kept === true; text: "不用"; ghost: true }
        }
    }
}
