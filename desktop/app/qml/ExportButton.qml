import QtQuick
import QtQuick.Controls

// The open document's export: one format a click; the outcome comes back
// as a notice.
Button {
    id: btn
    property var win
    readonly property bool running: !!(win.docExport && win.docExport.running)
    objectName: "doc-export"
    text: running ? "正在导出…" : "导出"
    enabled: !running
    Accessible.name: running ? "正在导出这份素材" : "导出这份素材"
    focusPolicy: Qt.StrongFocus
    onClicked: exportMenu.open()
    Keys.onReturnPressed: exportMenu.open()
    Menu {
        id: exportMenu
        y: btn.height
        MenuItem { objectName: "doc-export-0"; text: "PDF"; Accessible.name: "导出为 PDF"; onTriggered: btn.win.act("doc-export", "0") }
        MenuItem { objectName: "doc-export-1"; text: "Word"; Accessible.name: "导出为 Word"; onTriggered: btn.win.act("doc-export", "1") }
        MenuItem { objectName: "doc-export-2"; text: "EPUB"; Accessible.name: "导出为 EPUB"; onTriggered: btn.win.act("doc-export", "2") }
        MenuItem { objectName: "doc-export-3"; text: "HTML"; Accessible.name: "导出为网页"; onTriggered: btn.win.act("doc-export", "3") }
        MenuItem { objectName: "doc-export-4"; text: "公众号"; Accessible.name: "导出为公众号文章"; onTriggered: btn.win.act("doc-export", "4") }
        MenuItem { objectName: "doc-export-5"; text: "ZIP"; Accessible.name: "连图片打包成 ZIP"; onTriggered: btn.win.act("doc-export", "5") }
        MenuItem { objectName: "doc-export-6"; text: "原文网页"; Accessible.name: "把原文导出为网页"; onTriggered: btn.win.act("doc-export", "6") }
    }
}
