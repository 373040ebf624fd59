import QtQuick

// "保存原件": 开 keeps a copy of each imported file in the library, 关 only
// notes where it lies; the switch waits while a change is saved.
Column {
    id: row
    property var win
    readonly property var r: win.originalsRow || ({})
    objectName: "originals-row"
    visible: r.shown === true
    spacing: 4
    Row {
        spacing: 12
        Text { width: 120; anchors.verticalCenter: parent.verticalCenter; text: "保存原件"; color: win.pal.secondary; font.pixelSize: 13 }
        Segments {
            win: row.win
            visible: row.r.control === true
            opacity: row.r.pending === true ? 0.6 : 1
            Accessible.name: "保存原件"
            items: [["originals-on", "开", row.r.on === true, row.r.pending !== true],
                    ["originals-off", "关", row.r.on !== true, row.r.pending !== true]]
        }
    }
    Text {
        objectName: "originals-hint"
        visible: text !== ""
        width: row.width
        wrapMode: Text.Wrap
        text: row.r.hint || ""
        color: win.pal.secondary
        font.pixelSize: 12
    }
    Text {
        objectName: "originals-message"
        visible: text !== ""
        width: row.width
        wrapMode: Text.Wrap
        text: row.r.message || ""
        color: win.pal.danger
        font.pixelSize: 12
    }
}
