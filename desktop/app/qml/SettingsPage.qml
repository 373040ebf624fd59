import QtQuick
import QtQuick.Controls

// 设置: appearance, where the library is, originals, backup and the version.
Column {
    id: page
    objectName: "settings-page"
    property var win
    readonly property var place: win.slot("place")
    readonly property var originals: win.slot("originals")
    readonly property var backup: win.slot("backup")
    spacing: 16
    Heading { win: page.win; title: "设置" }
    Section {
        objectName: "settings-appearance"
        win: page.win
        title: "外观"
        Row {
            spacing: 8
            Repeater {
                model: [["浅色", "light"], ["深色", "dark"], ["跟随系统", "system"]]
                delegate: RadioButton {
                    objectName: "appearance-" + modelData[1]
                    text: modelData[0]
                    checked: win.appearance === modelData[1]
                    Accessible.name: "外观：" + modelData[0]
                    onClicked: win.act("appearance", modelData[1])
                }
            }
        }
    }
    Section {
        objectName: "settings-place"
        win: page.win
        title: "库的位置"
        slot: page.place
        failurePrefix: "没读到库的位置："
        lines: page.place.view ? [["库", page.place.view.place || win.libraryPath || "（还没有库）"], ["数据目录", page.place.view.data_root || ""]] : []
        Row {
            spacing: 8
            TextField {
                objectName: "move-dest"
                width: 360
                placeholderText: "要搬到的文件夹"
                Accessible.name: "要搬到的文件夹"
                onTextEdited: win.act("move-dest", text)
            }
            Act { win: page.win; objectName: "move-start"; text: "搬到这里"; enabled: !win.placeBusy }
            Act { win: page.win; objectName: "move-default"; text: "搬回默认位置"; ghost: true; enabled: !win.placeBusy }
            Act { win: page.win; objectName: "tidy-start"; text: "整理库"; ghost: true; enabled: !win.placeBusy }
        }
        Text {
            objectName: "place-notice"
            visible: win.placeNotice !== ""
            width: parent.width
            wrapMode: Text.Wrap
            text: win.placeNotice
            color: win.pal.secondary
            font.pixelSize: 13
        }
    }
    Section {
        objectName: "settings-originals"
        win: page.win
        title: "原件"
        slot: page.originals
        failurePrefix: "没读到原件的设置："
        lines: page.originals.view ? [["导入时", page.originals.view.original === "reference" ? "只记下原件在哪（引用）" : "复制一份原件进库"]] : []
    }
    Section {
        objectName: "settings-backup"
        win: page.win
        title: "云备份"
        slot: page.backup
        failurePrefix: "没读到备份状态："
        lines: page.backup.view ? win.objectLines(page.backup.view) : []
    }
    Section {
        objectName: "settings-about"
        win: page.win
        title: "关于"
        Text {
            objectName: "version-line"
            text: "varo " + win.version
            color: win.pal.secondary
            font.pixelSize: 13
            ToolTip.visible: versionHover.hovered
            ToolTip.text: "点一下复制版本号"
            Accessible.name: "版本 " + win.version
            HoverHandler { id: versionHover }
            MouseArea { anchors.fill: parent; onClicked: win.copyRequested(win.version) }
        }
    }
}
