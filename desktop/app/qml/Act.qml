import QtQuick
import QtQuick.Controls

// A button whose element id is its object name; a click goes to the Shell
// as an action with that id.
Button {
    id: b
    property var win
    property string act: objectName
    property string arg: ""
    property bool ghost: false
    property bool danger: false
    Accessible.name: text
    Accessible.role: Accessible.Button
    flat: ghost
    focusPolicy: Qt.StrongFocus
    onClicked: win.act(act, arg)
    Keys.onReturnPressed: clicked()
    palette.buttonText: danger ? win.pal.danger : win.pal.text
}
