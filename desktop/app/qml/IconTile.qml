import QtQuick

// A 38 px square tile with 10 px corners and a 1 px border in the line
// colour, on the subtle background, holding an 18 px outline icon in the
// secondary text colour. `outline`: SVG path data on a 24-unit square.
Rectangle {
    id: tile
    property var win
    property string outline: ""
    width: 38; height: 38
    radius: 10
    color: win.pal.sunken
    border.width: 1
    border.color: win.pal.line
    Accessible.ignored: true
    Canvas {
        id: icon
        objectName: tile.objectName + "-icon"
        visible: tile.outline !== ""
        anchors.centerIn: parent
        width: 18; height: 18
        readonly property color ink: tile.win.pal.secondary
        onInkChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.scale(width / 24, height / 24)
            ctx.strokeStyle = ink
            ctx.lineWidth = 2
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.path = tile.outline
            ctx.stroke()
        }
    }
    onOutlineChanged: icon.requestPaint()
}
