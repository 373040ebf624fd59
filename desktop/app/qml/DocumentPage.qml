import QtQuick
import QtQuick.Controls

// One material: a header (back link, title, meta and notice lines, view
// tabs, find, copy and the right column's toggle), the reader and the
// right column with the material's information and bibliographic record.
// The reader is a list of the body's segments: only those near the view
// are laid out, so a book of a thousand pages opens at once.
Item {
    id: page
    objectName: "document-page"
    property var win
    readonly property var slot: win.slot("document")
    readonly property var view: slot.view || ({})
    readonly property var model: win.documentModel
    readonly property int layoutClass: {
        var available = Math.min(win.width - 56 - 72, 1200)
        return available >= 860 ? 0 : available >= 660 ? 1 : 2
    }
    // The right side: the column (wide, medium, or narrow unfolded over the
    // text) or, narrow and folded, a rail of icons that unfolds it.
    readonly property bool narrow: layoutClass === 2
    // 对照原件: the original's pages beside the text; the right side folds.
    readonly property var pages: win.docPages || ({})
    readonly property bool compare: !!win.docCompare && pages.images !== undefined
    readonly property bool asideShown: !compare && win.docAsideShown && (!narrow || win.docRailUnfolded)
    readonly property bool railShown: !compare && win.docAsideShown && narrow && !win.docRailUnfolded
    readonly property bool sourceView: win.docSourceView
    // A material without body: its message and what may bring one.
    readonly property var empty: (win.docActions || ({})).empty || null
    readonly property var aside: win.docAside || ({})
    // A bibliographic note read in the right column, in place of its sections.
    readonly property var note: (win.docBiblio || ({})).openNote || null
    readonly property bool noteOpen: !!note
    property real asideScroll: 0
    onNoteOpenChanged: {
        if (noteOpen) { asideScroll = asideFlick.contentY; asideFlick.contentY = 0 }
        else asideFlick.contentY = asideScroll
    }

    Column {
        id: head
        width: parent.width
        spacing: 8
        Row {
            spacing: 8
            Act { win: page.win; objectName: "doc-back"; text: "‹ " + win.docBack; ghost: true; Accessible.name: "返回" + win.docBack }
        }
        Text {
            objectName: "doc-title"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            text: page.view.title || ""
            color: win.pal.text
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "doc-meta"
            visible: text !== ""
            text: page.model && page.model.state === "loaded" ? page.model.metaLine(win.width) : ""
            color: win.pal.muted
            font.pixelSize: 12
        }
        Text {
            objectName: "doc-notice"
            readonly property var n: page.model && page.model.state === "loaded" ? page.model.notice() : ({})
            visible: !!n.text
            text: n.text || ""
            color: n.warning ? win.pal.warning : win.pal.muted
            font.pixelSize: 12
        }
        DocActions {
            win: page.win
            wide: page.layoutClass === 0
        }
        Row {
            spacing: 6
            visible: page.model && page.model.state === "loaded" && page.model.count > 0
            Segments {
                win: page.win
                objectName: "doc-views"
                items: [["doc-preview", "预览", !page.sourceView && !page.compare], ["doc-source", "源码", page.sourceView && !page.compare]]
                       .concat(page.pages.offered ? [["doc-original", "对照原件", page.compare]] : [])
            }
            Button {
                objectName: "find-open"
                text: "查找"
                Accessible.name: "在这份素材里找"
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: win.findTip
                onClicked: win.findOpenRequested()
            }
            Act { win: page.win; objectName: "doc-copy"; text: "复制正文"; ghost: true }
            Text {
                objectName: "doc-version-chip"
                readonly property string label: (win.docActions || ({})).versionLabel || ""
                visible: win.docVersion && label !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: label + " ·"
                color: win.pal.secondary
                font.pixelSize: 12
            }
            AiPickup { win: page.win }
            Act { win: page.win; objectName: "doc-version-back"; visible: win.docVersion; text: "‹ 回原稿"; ghost: true }
            Act {
                win: page.win
                objectName: "doc-aside"
                text: page.compare ? "对照原件时右栏收起" : page.asideShown || page.railShown ? "隐藏右栏" : "显示右栏"
                enabled: !page.compare
                ghost: true
            }
        }
        LoadState { win: page.win; slot: page.slot; loadingText: "正在打开…"; failurePrefix: "没打开："; retryId: "" }
        Text {
            visible: page.model && page.model.state === "failed" && !page.empty
            text: page.model ? page.model.failure : ""
            color: win.pal.danger
        }
    }

    Column {
        objectName: "doc-empty"
        visible: !!page.empty
        anchors { top: head.bottom; topMargin: 24; left: parent.left }
        width: reader.width
        spacing: 12
        Text {
            objectName: "doc-empty-message"
            width: parent.width
            wrapMode: Text.Wrap
            text: page.empty ? page.empty.message : ""
            color: win.pal.secondary
            font.pixelSize: 14
        }
        Act {
            win: page.win
            objectName: page.empty && page.empty.id ? page.empty.id : "doc-empty-none"
            visible: !!page.empty && !!page.empty.id
            text: page.empty && page.empty.label ? page.empty.label : ""
        }
    }

    Reader {
        id: reader
        visible: !page.empty
        win: page.win
        docModel: page.model
        sourceView: page.sourceView
        anchors { top: head.bottom; topMargin: 12; left: page.compare ? originalPane.right : parent.left; leftMargin: page.compare ? 16 : 0; bottom: docJob.top; bottomMargin: docJob.visible ? 12 : 0 }
        width: page.compare ? parent.width - originalPane.width - 16
               : parent.width - (page.narrow ? (win.docAsideShown ? 44 + 12 : 0) : page.asideShown ? asideCol.width + 20 : 0)
    }

    // Cards being made from this material: the run at the page's foot.
    MakePanel {
        id: docJob
        objectName: "doc-job"
        win: page.win
        m: win.docJob || ({})
        // Under the text, beside the right column.
        x: reader.x
        width: reader.width
        anchors.bottom: parent.bottom
    }

    OriginalPane {
        id: originalPane
        win: page.win
        visible: page.compare && !page.empty
        anchors { top: head.bottom; topMargin: 12; left: parent.left; bottom: parent.bottom }
        width: page.compare ? Math.floor((parent.width - 16) / 2) : 0
    }

    Column {
        objectName: "doc-rail"
        visible: page.railShown
        anchors { top: head.bottom; topMargin: 12; right: parent.right }
        width: 44
        spacing: 8
        Repeater {
            // id, glyph, label, shown, icon: a button with an icon shows it
            // in place of the glyph and carries its label as its text.
            model: [["doc-rail-source", "来", "来源", true, ""],
                    ["doc-rail-biblio", "文", "文献信息", true, ""],
                    ["doc-rail-sidecars", "", "版本与旁件", ((win.docActions || ({})).versions || []).length > 0,
                     "qrc:/icons/layers.svg"]]
            delegate: Button {
                objectName: modelData[0]
                visible: modelData[3]
                anchors.horizontalCenter: parent.horizontalCenter
                width: 36; height: 36
                text: modelData[4] !== "" ? modelData[2] : modelData[1]
                icon.source: modelData[4]
                icon.color: win.pal.secondary
                icon.width: 18; icon.height: 18
                display: modelData[4] !== "" ? AbstractButton.IconOnly : AbstractButton.TextOnly
                flat: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: modelData[2]
                ToolTip.visible: hovered
                ToolTip.text: modelData[2]
                onClicked: win.act(modelData[0], "")
                Keys.onReturnPressed: clicked()
            }
        }
    }

    Rectangle {
        id: asideCol
        objectName: "doc-aside-col"
        visible: page.asideShown
        anchors { top: head.bottom; topMargin: 12; right: parent.right; bottom: parent.bottom }
        width: page.layoutClass === 0 ? 280 : 240
        z: 2  // narrow: over the text
        radius: 10
        color: win.pal.surface
        border.color: win.pal.line
        Flickable {
            id: asideFlick
            anchors.fill: parent
            anchors.margins: 14
            contentHeight: asideBody.implicitHeight
            clip: true
            Column {
                id: asideBody
                width: parent.width
                spacing: 16
                Act {
                    win: page.win
                    objectName: "doc-rail-fold"
                    visible: page.narrow
                    text: "收成图标条 ›"
                    ghost: true
                }
                Column {
                    objectName: "doc-note"
                    visible: !!page.note
                    width: parent.width
                    spacing: 8
                    Act { win: page.win; objectName: "biblio-note-back"; text: "← 文献信息"; ghost: true; palette.buttonText: win.pal.accent2 }
                    Text { text: "笔记"; color: win.pal.secondary; font.pixelSize: 13 }
                    Text {
                        visible: !!page.note && !!page.note.attachment
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: page.note ? "附件：" + page.note.attachment : ""
                        color: win.pal.secondary
                        font.pixelSize: 12
                    }
                    TextEdit {
                        objectName: "doc-note-text"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.MarkdownText
                        text: page.note ? page.note.md : ""
                        color: win.pal.text
                        font.pixelSize: 13
                        Accessible.name: "笔记正文"
                    }
                }
                Text {
                    visible: !page.note && page.aside.state === "loading"
                    text: "正在读…"
                    color: win.pal.secondary
                    font.pixelSize: 13
                }
                Text {
                    objectName: "doc-aside-error"
                    visible: !page.note && page.aside.state === "failed"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "没读到条目：" + (page.aside.error || "")
                    color: win.pal.danger
                    font.pixelSize: 13
                }
                Repeater {
                    model: !page.note && page.aside.state === "loaded"
                           ? [{ id: "doc-info", title: "素材信息", rows: page.aside.info }]
                           : []
                    delegate: Column {
                        objectName: modelData.id
                        width: asideBody.width
                        spacing: 6
                        Text { text: modelData.title; color: win.pal.text; font.pixelSize: 14; font.weight: Font.DemiBold }
                        Text {
                            visible: modelData.rows.length === 0
                            text: "没有记录"
                            color: win.pal.muted
                            font.pixelSize: 12
                        }
                        Repeater {
                            model: modelData.rows
                            delegate: Column {
                                objectName: modelData.id === undefined ? "" : ""
                                width: asideBody.width
                                spacing: 1
                                Text { text: modelData.label; color: win.pal.secondary; font.pixelSize: 12 }
                                Text {
                                    objectName: "doc-aside-" + modelData.label
                                    width: parent.width
                                    wrapMode: Text.WrapAnywhere
                                    text: modelData.value
                                    color: win.pal.text
                                    font.pixelSize: 13
                                    Accessible.name: modelData.label + "：" + modelData.value
                                }
                            }
                        }
                    }
                }
                DocPathRow { win: page.win; width: parent.width; visible: !page.note && !!(win.docPath || ({})).text }
                BiblioPanel {
                    win: page.win
                    visible: !page.note
                    width: parent.width
                }
                // 版本与旁件: the body and each version made of it.
                Column {
                    objectName: "doc-sidecars"
                    readonly property var chips: (win.docActions || ({})).versions || []
                    visible: !page.note && chips.length > 0
                    width: parent.width
                    spacing: 8
                    Text { text: "版本与旁件"; color: win.pal.muted; font.pixelSize: 12; font.weight: Font.DemiBold }
                    Flow {
                        width: parent.width
                        spacing: 4
                        Repeater {
                            model: parent.parent.chips
                            delegate: Row {
                                spacing: 2
                                Button {
                                    objectName: modelData.id
                                    height: 30
                                    text: modelData.label + (modelData.note ? "  " + modelData.note : "")
                                    highlighted: modelData.current
                                    font.pixelSize: 13
                                    focusPolicy: Qt.StrongFocus
                                    Accessible.name: modelData.label + (modelData.current ? "（当前）" : "")
                                    onClicked: win.act("sidecar-go", String(modelData.index))
                                    Keys.onReturnPressed: clicked()
                                }
                                Button {
                                    objectName: "sidecar-more-" + modelData.index
                                    height: 30
                                    width: 26
                                    text: "…"
                                    flat: true
                                    Accessible.name: "更多"
                                    focusPolicy: Qt.StrongFocus
                                    onClicked: sideMenu.open()
                                    Menu {
                                        id: sideMenu
                                        objectName: "dropdown-menu:sidecar-more-" + modelData.index
                                        y: parent.height
                                        MenuItem {
                                            objectName: "sidecar-reveal-" + modelData.index
                                            text: "在资源管理器中显示"
                                            onTriggered: win.act("sidecar-reveal", String(modelData.index))
                                        }
                                        MenuItem {
                                            objectName: "sidecar-trash-" + modelData.index
                                            visible: modelData.index > 0
                                            height: visible ? implicitHeight : 0
                                            text: "移到回收站"
                                            onTriggered: win.act("sidecar-trash", String(modelData.index))
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // 移到回收站 from the 更多 menu asks through the library operations dialog.
    OpsDialog { win: page.win }

    // The AI panel: a modal card over the page while it prices the run.
    Rectangle {
        objectName: "ai-panel"
        // Another dialog ahead of it in the chain is shown instead.
        visible: !!win.aiPanel.open && (!win.dialog || win.dialog.kind === "ai")
        anchors.fill: parent
        z: 10  // over the right column, which sits over the text when narrow
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea { anchors.fill: parent }  // the page below takes no clicks
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 520)
            height: aiCol.implicitHeight + 40
            radius: 12
            color: win.pal.surface
            border.color: win.pal.line
            Column {
                id: aiCol
                x: 20; y: 20
                width: parent.width - 40
                spacing: 12
                Text { objectName: "ai-title"; text: win.aiPanel.title || ""; color: win.pal.text; font.pixelSize: 16; font.weight: Font.DemiBold }
                Text { width: parent.width; wrapMode: Text.Wrap; text: win.aiPanel.description || ""; color: win.pal.secondary; font.pixelSize: 12 }
                Flow {
                    width: parent.width
                    spacing: 6
                    visible: win.aiPanel.kind === 0
                    Repeater {
                        model: win.aiPanel.kind === 0 ? (win.aiPanel.langs || []) : []
                        delegate: Button {
                            objectName: modelData[0]
                            text: modelData[1]
                            checkable: true
                            checked: modelData[2]
                            Accessible.name: "译成" + modelData[1]
                            onClicked: win.act(modelData[0], "")
                        }
                    }
                }
                Flow {
                    width: parent.width
                    spacing: 6
                    visible: win.aiPanel.kind === 1
                    Repeater {
                        model: win.aiPanel.kind === 1 ? (win.aiPanel.depths || []) : []
                        delegate: Button {
                            objectName: modelData[0]
                            text: modelData[1]
                            checkable: true
                            checked: modelData[2]
                            Accessible.name: modelData[1]
                            onClicked: win.act(modelData[0], "")
                        }
                    }
                }
                // The style (or template) row: the writing preferences' entries.
                Flow {
                    objectName: "ai-styles"
                    width: parent.width
                    spacing: 4
                    Repeater {
                        model: win.aiPanel.styles || []
                        delegate: Button {
                            objectName: modelData[0]
                            text: modelData[1]
                            checkable: true
                            checked: modelData[2]
                            enabled: modelData[3] || modelData[0] === "ai-template-default"
                            highlighted: modelData[2]
                            Accessible.name: (win.aiPanel.kind === 2 ? "模板：" : "写法：") + modelData[1]
                            onClicked: {
                                checked = Qt.binding(function() { return modelData[2] })
                                if (modelData[3]) win.act(modelData[0], "")
                            }
                        }
                    }
                }
                Row {
                    spacing: 8
                    Text {
                        objectName: "ai-status"
                        anchors.verticalCenter: parent.verticalCenter
                        text: win.aiPanel.status || ""
                        color: win.aiPanel.danger ? win.pal.danger : win.pal.secondary
                        font.pixelSize: 12
                    }
                    Act { win: page.win; objectName: "ai-retry"; visible: !!win.aiPanel.retry; text: "重试" }
                    Act {
                        win: page.win
                        objectName: "ai-local-way-out"
                        visible: (win.aiPanel.localWayOut || "") !== ""
                        text: win.aiPanel.localWayOut || ""
                    }
                }
                Row {
                    spacing: 8
                    anchors.right: parent.right
                    Act { win: page.win; objectName: "ai-dialog-cancel"; text: "取消" }
                    Act {
                        win: page.win
                        objectName: "ai-top-up"
                        visible: !!win.aiPanel.topUp
                        text: "补充点数"
                    }
                    Act {
                        win: page.win
                        objectName: "ai-go"
                        visible: !win.aiPanel.topUp
                        enabled: !!win.aiPanel.goEnabled
                        text: "开始"
                    }
                }
            }
        }
    }
}
