import QtQuick
import QtQuick.Controls

// The open document's path in its properties: the path (its whole text on
// hover), 复制 (which reads 已复制 for a second) and 打开位置.
Column {
    id: row
    property var win
    readonly property var p: win.docPath || ({})
    objectName: "doc-path"
    visible: !!p.text
    spacing: 4
    Text { text: "路径"; color: win.pal.secondary; font.pixelSize: 12 }
    Text {
        objectName: "doc-path-text"
        width: row.width
        elide: Text.ElideMiddle
        text: row.p.text || ""
        color: win.pal.text
        font.pixelSize: 13
        Accessible.name: "路径：" + (row.p.text || "")
        HoverHandler { id: pathHover }
        ToolTip.visible: pathHover.hovered && !!row.p.text
        ToolTip.text: row.p.text || ""
    }
    Row {
        spacing: 8
        Act { win: row.win; objectName: "doc-path-copy"; text: row.p.copyLabel || "复制"; ghost: true; Accessible.name: "复制路径" }
        Act { win: row.win; objectName: "doc-path-open"; text: "打开位置"; ghost: true; Accessible.name: "在文件管理器里打开所在位置" }
    }
}
