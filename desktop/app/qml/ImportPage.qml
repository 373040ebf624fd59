import QtQuick
import QtQuick.Controls

// 导入: the files handed to the desktop, and the conversion that takes
// them into the library. The activity chip stands in the top-right corner.
Item {
    id: page
    objectName: "import-page"
    property var win
    implicitHeight: col.implicitHeight
    Column {
        id: col
        width: parent.width
        spacing: 16
        Heading { win: page.win; title: "导入" }
        Text {
            objectName: "import-hint"
            text: win.importFiles.length === 0 ? "把文件拖到这里，或用别的程序「打开方式」交给 varo。" : win.importFiles.length + " 个文件等导入"
            color: win.pal.secondary
            font.pixelSize: 14
        }
        Rows {
            objectName: "import-list"
            win: page.win
            rows: win.importFiles.map(f => ({ title: f.split("/").pop(), sub: f, path: f }))
            rowId: "import-file"
        }
        Row {
            spacing: 12
            Act { win: page.win; objectName: "import-start"; text: "开始导入"; enabled: win.importFiles.length > 0 }
            Act { win: page.win; objectName: "import-clear"; text: "清空"; ghost: true; enabled: win.importFiles.length > 0 }
        }
    }
    // The chip, centred on the line of the page's 24 px title.
    Row {
        anchors { top: parent.top; right: parent.right }
        Text { text: "\u200B"; font.pixelSize: 24 }
        Rectangle {
            objectName: "activity-chip"
            anchors.verticalCenter: parent.verticalCenter
            width: 96; height: 28; radius: 14
            readonly property bool busy: win.activityCount > 0
            color: chipHover.hovered ? win.pal.sunken : (busy ? win.pal.accentTint : "transparent")
            border.width: 1
            border.color: win.activityOpen ? win.pal.accent : win.pal.line
            activeFocusOnTab: true
            Accessible.name: win.activityChip
            Accessible.role: Accessible.Button
            Keys.onReturnPressed: win.act("activity-chip", "")
            HoverHandler { id: chipHover }
            MouseArea { anchors.fill: parent; onClicked: win.act("activity-chip", "") }
            Text {
                anchors.centerIn: parent
                text: win.activityChip
                color: parent.busy ? win.pal.accent2 : win.pal.muted
                font.pixelSize: 13
                font.weight: parent.busy ? Font.Medium : Font.Normal
            }
        }
    }
}
