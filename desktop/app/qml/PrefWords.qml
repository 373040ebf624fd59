import QtQuick
import QtQuick.Controls

// The word-table parts of the preference editor, shown for an own hot-word
// table: the translation switch ("switch"), or the import and export
// buttons with the line of their last run ("io").
Column {
    id: pw
    property var win
    property string part: "switch"
    readonly property var w: (win.prefsView && win.prefsView.words) || ({})
    visible: w.editor === true
    width: parent ? parent.width : 0
    spacing: 4
    Row {
        visible: pw.part === "switch"
        width: parent.width
        spacing: 12
        Column {
            width: parent.width - sw.width - 12
            Text { text: "翻译时用"; color: win.pal.text; font.pixelSize: 14 }
            Text { width: parent.width; wrapMode: Text.Wrap; text: "翻译时按频次挑这几张表里的词当术语；最多同时用 20 张"; color: win.pal.secondary; font.pixelSize: 12 }
        }
        Segments {
            id: sw
            objectName: "pref-words-switch"
            anchors.verticalCenter: parent.verticalCenter
            win: pw.win
            items: [["pref-words-on", "开", pw.w.state === 1, pw.w.canSwitch === true],
                    ["pref-words-off", "关", pw.w.state === 0, pw.w.canSwitch === true]]
        }
    }
    Text {
        objectName: "pref-words-switch-note"
        visible: pw.part === "switch" && (pw.w.switchNote || "") !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: pw.w.switchNote || ""
        color: win.pal.danger
        font.pixelSize: 13
    }
    Text { visible: pw.part === "io"; width: parent.width; wrapMode: Text.Wrap; text: "译名、别名等在导出的表格里改，改完再导入"; color: win.pal.muted; font.pixelSize: 12 }
    Row {
        visible: pw.part === "io"
        spacing: 8
        Act { win: pw.win; objectName: "pref-words-import"; text: "导入…"; ghost: true; enabled: pw.w.ioEnabled === true }
        Act { win: pw.win; objectName: "pref-words-export"; text: "导出…"; ghost: true; enabled: pw.w.ioEnabled === true }
    }
    Text {
        objectName: "pref-words-note"
        visible: pw.part === "io" && (pw.w.ioLine || "") !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: pw.w.ioLine || ""
        color: pw.w.ioError ? win.pal.danger : win.pal.muted
        font.pixelSize: 13
    }
}
