import QtQuick

// A text button of a place row's gear part: 12.5 px, the strong accent,
// the text colour under the pointer; faint and deaf while not enabled.
Label125 {
    id: b
    property var win
    color: !enabled ? win.pal.muted : mouse.containsMouse ? win.pal.text : win.pal.accent2
    opacity: enabled ? 1 : 0.6
    Accessible.role: Accessible.Button
    Accessible.name: text
    activeFocusOnTab: enabled
    font.underline: activeFocus
    Keys.onReturnPressed: if (enabled) win.act(objectName, "")
    Keys.onSpacePressed: if (enabled) win.act(objectName, "")
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: b.enabled
        hoverEnabled: true
        cursorShape: b.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: b.win.act(b.objectName, "")
    }
}
