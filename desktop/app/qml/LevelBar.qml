import QtQuick

// A level: a fully rounded 6 px track in the text colour at 8 %, filled as
// far as the level goes, in the warning colour while at most a tenth is
// left. `bar` is the view's {fill, warn}.
Rectangle {
    id: track
    property var win
    property var bar: ({})
    height: 6
    radius: 9999
    color: Qt.rgba(win.pal.text.r, win.pal.text.g, win.pal.text.b, 0.08)
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "剩余 " + Math.round((bar.fill || 0) * 100) + "%"
    Rectangle {
        objectName: track.objectName + "-fill"
        width: track.width * (track.bar.fill || 0)
        height: track.height
        radius: 9999
        color: track.bar.warn === false ? win.pal.accent : win.pal.warning
    }
}
