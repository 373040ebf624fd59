import QtQuick
import QtQuick.Controls

// The Document page's action buttons: 导出, 加工, 用 AI 加工 and 更多, each
// with its menu. A refused action shows why in place of its menu.
Row {
    id: bar
    property var win
    property bool wide: true
    readonly property var a: win.docActions || ({})
    spacing: 6

    Component {
        id: exportPlain
        MenuItem {
            property int format
            property string styleKey
            Accessible.name: "导出为 " + text
            onTriggered: win.act("doc-export-go", format + "\n" + styleKey)
        }
    }
    Component {
        id: exportStyle
        MenuItem {
            property int format
            property string styleKey
            checkable: true
            Accessible.name: "导出样式 " + text
            onTriggered: win.act("doc-export-go", format + "\n" + styleKey)
        }
    }
    Component { id: exportSeparator; MenuSeparator {} }
    Component { id: exportSub; Menu { width: 220 } }

    function buildExportMenu() {
        const last = bar.a.exportLast || null
        const entries = bar.a.exportEntries || []
        const sig = JSON.stringify([last, entries])
        if (sig === exportMenu.built) return
        exportMenu.built = sig
        while (exportMenu.count > 0) {
            const it = exportMenu.itemAt(0)
            if (it && it.subMenu) {
                exportMenu.removeMenu(it.subMenu)  // destroys it
            } else {
                exportMenu.removeItem(it)  // destroys it
            }
        }
        if (last) {
            exportMenu.addItem(exportPlain.createObject(exportMenu, {
                objectName: last.id, text: last.label, format: last.format, styleKey: last.style }))
            exportMenu.addItem(exportSeparator.createObject(exportMenu))
        }
        for (const e of entries) {
            if (e.styles.length === 0) {
                exportMenu.addItem(exportPlain.createObject(exportMenu, {
                    objectName: e.id, text: e.label, format: e.format, styleKey: "" }))
                continue
            }
            const sub = exportSub.createObject(exportMenu, { objectName: e.id, title: e.label })
            for (const st of e.styles) {
                if (st.groupStart) sub.addItem(exportSeparator.createObject(sub))
                sub.addItem(exportStyle.createObject(sub, {
                    objectName: st.id, text: st.name, format: e.format, styleKey: st.style, checked: st.checked }))
            }
            exportMenu.addMenu(sub)
        }
    }

    component MenuButton: Button {
        id: mb
        property string refusal: ""
        property var menu
        // Opened in place of `menu` while refused, when the button has one.
        property var refusedMenu: null
        focusPolicy: Qt.StrongFocus
        Accessible.name: text
        Accessible.description: refusal
        ToolTip.visible: (hovered || shownRefusal) && (refusal !== "" || !bar.wide)
        ToolTip.text: refusal !== "" ? refusal : text
        ToolTip.delay: shownRefusal ? 0 : 500
        property bool shownRefusal: false
        onClicked: {
            if (refusal !== "" && refusedMenu) { refusedMenu.open(); return }
            if (refusal !== "") { shownRefusal = true; refusalTimer.restart(); return }
            menu.open()
        }
        Keys.onReturnPressed: clicked()
        Timer { id: refusalTimer; interval: 2500; onTriggered: mb.shownRefusal = false }
    }

    MenuButton {
        objectName: "doc-export"
        text: "导出"
        refusal: bar.a.exportRefusal || ""
        menu: exportMenu
        refusedMenu: exportOffMenu
        ItemMenu {
            id: exportOffMenu
            objectName: "dropdown-menu:doc-export-off"
            y: parent.height
            width: 260
            win: bar.win
            entries: bar.a.exportUnavailable || []
        }
        Menu {
            id: exportMenu
            objectName: "dropdown-menu:doc-export"
            y: parent.height
            width: 260
            // A submenu's own entry carries the submenu's name.
            delegate: MenuItem {
                objectName: subMenu ? subMenu.objectName : ""
                Accessible.name: subMenu ? "导出为 " + subMenu.title : text
            }
            // Built just before it opens, never while it shows: the entries
            // change as an export starts and ends, and a submenu destroyed
            // while open keeps the overlay's grab, eating the next click.
            property string built: ""
            onAboutToShow: bar.buildExportMenu()
        }
    }
    MenuButton {
        objectName: "doc-process"
        text: "加工"
        refusal: bar.a.processRefusal || ""
        menu: processMenu
        // A refused menu still opens: its first line says why.
        refusedMenu: processMenu
        Menu {
            id: processMenu
            objectName: "dropdown-menu:doc-process"
            y: parent.height
            width: 240
            // What holds the menu back (the whole of it, else its layout
            // part), above a separator.
            readonly property string why: bar.a.processRefusal || bar.a.layoutRefusal || ""
            readonly property bool usable: !bar.a.processRefusal && !bar.a.layoutRefusal
            // The 版式优化 entry is greyed and opens nothing with its submenu off.
            delegate: MenuItem {
                objectName: subMenu ? subMenu.objectName : ""
                enabled: subMenu ? subMenu.enabled : true
                opacity: enabled ? 1 : 0.45
            }
            MenuItem {
                objectName: "doc-process-why"
                visible: processMenu.why !== ""
                height: visible ? implicitHeight : 0
                enabled: false
                text: processMenu.why
            }
            MenuSeparator { visible: processMenu.why !== ""; height: visible ? implicitHeight : 0 }
            Menu {
                id: layoutMenu
                objectName: "doc-process-layout"
                title: "版式优化"
                enabled: processMenu.usable
                Repeater {
                    model: bar.a.profiles || []
                    delegate: MenuItem {
                        objectName: "doc-process-" + modelData.code
                        text: modelData.label
                        Accessible.name: "版式优化：" + text
                        onTriggered: win.act("doc-process-go", String(modelData.code))
                    }
                }
            }
            MenuItem {
                objectName: "doc-process-t2s"
                text: "转成简体"
                enabled: processMenu.usable
                opacity: enabled ? 1 : 0.45
                Accessible.name: text
                onTriggered: win.act("doc-process-go", "255")
            }
            MenuSeparator { visible: bar.a.reconvertOffered === true; height: visible ? implicitHeight : 0 }
            MenuItem {
                objectName: "doc-process-reconvert"
                visible: bar.a.reconvertOffered === true
                height: visible ? implicitHeight : 0
                text: "重新转换…"
                enabled: bar.a.reconvertBlocked !== true
                opacity: enabled ? 1 : 0.45
                Accessible.name: text
                onTriggered: win.act("reconvert-doc", "")
            }
        }
    }
    Button {
        objectName: "doc-ai"
        text: "用 AI 加工"
        Accessible.name: text
        focusPolicy: Qt.StrongFocus
        onClicked: aiMenu.open()
        Keys.onReturnPressed: aiMenu.open()
        Menu {
            id: aiMenu
            y: parent.height
            MenuItem { objectName: "ai-open-translate"; text: "翻译"; onTriggered: win.act("ai-open", "0") }
            MenuItem { objectName: "ai-open-summarize"; text: "摘要"; onTriggered: win.act("ai-open", "1") }
            MenuItem { objectName: "ai-open-improve"; text: "优化"; onTriggered: win.act("ai-open", "2") }
        }
    }
    MenuButton {
        objectName: "doc-more"
        text: bar.wide ? "更多" : "…"
        Accessible.name: "更多"
        menu: moreMenu
        Menu {
            id: moreMenu
            objectName: "dropdown-menu:doc-more"
            y: parent.height
            width: 220
            // The file operations of the open material, then its path and citation.
            MenuItem { objectName: "doc-more-writer"; text: "用砚笺打开"; visible: !!bar.a.writer; height: visible ? implicitHeight : 0; enabled: !!bar.a.hasRow && !!bar.a.hasBody; onTriggered: win.act("doc-more-writer", "") }
            MenuItem { objectName: "doc-more-open"; text: "用默认编辑器打开"; enabled: !!bar.a.hasPath && !!bar.a.hasBody; onTriggered: win.act("doc-more-open", "") }
            MenuItem { objectName: "doc-more-reveal"; text: "在资源管理器中显示"; enabled: !!bar.a.hasPath; onTriggered: win.act("doc-more-reveal", "") }
            MenuSeparator {}
            MenuItem { objectName: "doc-more-rename"; text: "重命名…"; enabled: !!bar.a.hasRow; onTriggered: win.act("doc-more-rename", "") }
            MenuItem { objectName: "doc-more-move"; text: "移到文件夹…"; enabled: !!bar.a.hasRow && !bar.a.converting && !bar.a.processing; onTriggered: win.act("doc-more-move", "") }
            MenuItem { objectName: "doc-more-trash"; text: "移到回收站"; enabled: !!bar.a.hasRow && !bar.a.converting && !bar.a.processing; onTriggered: win.act("doc-more-trash", "") }
            MenuSeparator {}
            MenuItem { objectName: "doc-more-copy-path"; text: "复制路径"; enabled: !!bar.a.hasPath; onTriggered: win.act("doc-more-copy-path", "") }
            MenuItem { objectName: "doc-more-cite"; text: "复制引文"; enabled: !!bar.a.hasPath; onTriggered: win.act("doc-more-cite", "") }
        }
    }
}
