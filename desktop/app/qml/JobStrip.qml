import QtQuick
import QtQuick.Controls

// The strip under the page of the Materials, Cards and Topics lists while
// one of their jobs runs or waits: an AI batch over picked materials, a make
// started from the list, or the synthesis being written. One row of text and
// buttons; a finished batch lists above it what was left out.
Rectangle {
    id: strip
    property var win
    readonly property var m: win.jobStrip || ({})
    readonly property string kind: m.kind || ""
    objectName: kind !== "" ? kind + "-panel" : "job-strip"
    visible: m.shown === true
    height: visible ? col.implicitHeight : 0
    color: win.pal.surface
    Rectangle { width: parent.width; height: 1; color: win.pal.line }
    Column {
        id: col
        width: parent.width
        // What a finished batch left out, over its row.
        Column {
            objectName: "job-strip-list"
            visible: (strip.m.list || []).length > 0
            width: parent.width
            topPadding: 8; bottomPadding: 8; leftPadding: 36; rightPadding: 36
            spacing: 4
            Repeater {
                model: strip.m.list || []
                delegate: Text {
                    objectName: "job-strip-line-" + index
                    width: parent.width - 72
                    wrapMode: Text.Wrap
                    text: modelData
                    color: win.pal.secondary
                    font.pixelSize: 12
                }
            }
        }
        Item {
            width: parent.width
            height: 56
            Row {
                id: row
                anchors { left: parent.left; leftMargin: 36; right: parent.right; rightMargin: 36; verticalCenter: parent.verticalCenter }
                spacing: 12
                Text {
                    objectName: strip.objectName + "-text"
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.width - buttons.width - row.spacing
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    text: strip.m.text || ""
                    color: strip.m.danger === true ? win.pal.danger : win.pal.secondary
                    font.pixelSize: 13
                }
                Row {
                    id: buttons
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Repeater {
                        model: strip.m.buttons || []
                        delegate: Act {
                            win: strip.win
                            objectName: modelData.id
                            arg: modelData.arg || ""
                            text: modelData.label
                            highlighted: modelData.primary
                            ghost: !modelData.primary
                            enabled: modelData.enabled
                            hoverEnabled: true
                            ToolTip.visible: hovered && !modelData.enabled && (strip.m.tip || "") !== ""
                            ToolTip.text: strip.m.tip || ""
                            Accessible.name: !modelData.enabled && (strip.m.tip || "") !== "" ? modelData.label + "：" + strip.m.tip : modelData.label
                        }
                    }
                }
            }
        }
    }
}
