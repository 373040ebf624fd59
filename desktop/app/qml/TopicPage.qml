import QtQuick
import QtQuick.Controls

// One topic: a header with its actions and banners, then its contents on
// the left, the chapter shown in the middle with the steps to its
// neighbours, and the materials it was made from on the right, each with
// 移出 and the reason when that cannot run now.
Item {
    id: page
    objectName: "topic-page"
    property var win
    readonly property var slot: win.slot("topic")
    readonly property var view: slot.view || ({})
    readonly property bool loaded: slot.state === "loaded"
    readonly property var acts: win.topicActions || ({})
    readonly property var reading: win.topicReading || ({})
    readonly property string remakeBlock: acts.remakeBlock || ""
    OpsDialog { win: page.win; z: 10 }
    Column {
        id: header
        width: parent.width
        spacing: 12
        Row {
            spacing: 4
            Act { win: page.win; objectName: "crumb-topics"; text: page.reading.crumb || "专题"; ghost: true; Accessible.name: "回到" + text }
            Text { anchors.verticalCenter: parent.verticalCenter; text: " /"; color: win.pal.secondary; font.pixelSize: 13 }
        }
        Row {
            width: parent.width
            spacing: 12
            Heading {
                width: parent.width - moreButton.width - exportButton.width - 24
                win: page.win
                title: page.loaded ? (page.view.title || "专题") : "专题"
            }
            Button {
                id: exportButton
                objectName: "topic-export"
                visible: page.loaded
                text: page.acts.exporting ? "正在导出…" : "导出整本"
                enabled: !page.acts.exporting
                Accessible.name: "导出整本"
                onClicked: exportMenu.open()
                Menu {
                    id: exportMenu
                    y: parent.height
                    Repeater {
                        model: [["topic-export-pdf", "PDF"], ["topic-export-epub", "EPUB"], ["topic-export-docx", "Word"], ["topic-export-html", "HTML"]]
                        delegate: MenuItem {
                            objectName: modelData[0]
                            text: modelData[1]
                            onTriggered: win.act("topic-export", String(index))
                        }
                    }
                }
            }
            Button {
                id: moreButton
                objectName: "topic-more"
                visible: page.loaded
                text: "更多"
                Accessible.name: "更多"
                onClicked: moreMenu.open()
                Menu {
                    id: moreMenu
                    y: parent.height
                    MenuItem {
                        objectName: "topic-remake"
                        text: page.acts.remakeLabel || "更新专题"
                        enabled: page.remakeBlock === ""
                        Accessible.name: text
                        onTriggered: win.act("topic-remake", "")
                    }
                    MenuItem {
                        objectName: "topic-rename"
                        text: "重命名"
                        Accessible.name: "重命名专题"
                        onTriggered: win.act("topic-rename", page.view.title || "")
                    }
                }
            }
        }
        Row {
            visible: page.loaded
            spacing: 8
            Rectangle {
                height: 20
                width: countText.implicitWidth + 16
                radius: 10
                color: win.pal.sunken
                Text { id: countText; anchors.centerIn: parent; text: (page.view.chapter_count || 0) + " 章"; color: win.pal.secondary; font.pixelSize: 12 }
            }
            Text { visible: (page.view.subtitle || "") !== ""; text: page.view.subtitle || ""; color: win.pal.secondary; font.pixelSize: 13 }
        }
        // Banners: the running update, a version saved aside, content not yet
        // rebuilt for the current materials.
        Row {
            objectName: "topic-progress"
            visible: (page.acts.progress || "") !== ""
            spacing: 12
            Text { anchors.verticalCenter: parent.verticalCenter; text: page.acts.progress || ""; color: win.pal.secondary; font.pixelSize: 13 }
            Act { win: page.win; objectName: "make-stop"; arg: page.acts.run || ""; text: "停下"; enabled: !page.acts.stopping }
        }
        Row {
            objectName: "topic-new-version"
            visible: page.loaded && (page.view.new_version_of || "") !== ""
            spacing: 12
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "这是更新时另存的新版，原专题是「" + (page.view.new_version_of || "") + "」"
                color: win.pal.secondary
                font.pixelSize: 13
            }
            Act {
                win: page.win
                objectName: "topic-switch-self"
                arg: page.view.path || ""
                text: page.acts.switching ? "正在换…" : "换成新版"
                enabled: (page.acts.switchBlock || "") === "" && !page.acts.switching
                Accessible.description: page.acts.switchBlock || ""
                ToolTip.visible: hovered && (page.acts.switchBlock || "") !== ""
                ToolTip.text: page.acts.switchBlock || ""
            }
        }
        Repeater {
            model: page.acts.newer || []
            delegate: Row {
                spacing: 12
                Text { objectName: "topic-newer-" + index; anchors.verticalCenter: parent.verticalCenter; text: modelData.text; color: win.pal.secondary; font.pixelSize: 13 }
                Act {
                    win: page.win
                    objectName: "topic-switch"
                    arg: modelData.path
                    text: page.acts.switching ? "正在换…" : "换成新版"
                    enabled: (page.acts.switchBlock || "") === "" && !page.acts.switching
                    Accessible.description: page.acts.switchBlock || ""
                    ToolTip.visible: hovered && (page.acts.switchBlock || "") !== ""
                    ToolTip.text: page.acts.switchBlock || ""
                }
            }
        }
        Row {
            objectName: "topic-stale"
            visible: page.loaded && !!page.view.content_stale
            spacing: 12
            Text { anchors.verticalCenter: parent.verticalCenter; text: "内容还没按现在的素材更新"; color: win.pal.secondary; font.pixelSize: 13 }
            Act {
                win: page.win
                objectName: "topic-stale-update"
                text: "更新专题"
                highlighted: true
                enabled: page.remakeBlock === ""
                Accessible.description: page.remakeBlock
                ToolTip.visible: hovered && page.remakeBlock !== ""
                ToolTip.text: page.remakeBlock
            }
        }
        LoadState { win: page.win; slot: page.slot; loadingText: "正在读这个专题…"; failurePrefix: "专题未加载："; retryId: "topic-retry" }
    }
    // The contents: the lead first, then the chapters.
    Flickable {
        id: toc
        objectName: "topic-toc"
        anchors { top: header.bottom; topMargin: 20; left: parent.left; bottom: parent.bottom }
        width: 248
        clip: true
        contentHeight: tocCol.implicitHeight + 16
        Column {
            id: tocCol
            y: 8
            width: parent.width
            Repeater {
                model: [{ title: "导语", path: page.view.index || "", depth: 0 }].concat(page.loaded ? (page.view.chapters || []) : [])
                delegate: Rectangle {
                    readonly property bool shown: (page.reading.current || "") !== "" && page.reading.current === modelData.path
                    objectName: "toc-" + index
                    width: tocCol.width
                    height: 34
                    radius: 8
                    color: shown ? win.pal.accentTint : (tocHover.hovered ? win.pal.sunken : "transparent")
                    activeFocusOnTab: true
                    Accessible.name: modelData.title
                    Accessible.role: Accessible.ListItem
                    Keys.onReturnPressed: win.act("topic-chapter", modelData.path)
                    HoverHandler { id: tocHover }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("topic-chapter", modelData.path) }
                    Text {
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 10 + 14 * modelData.depth; rightMargin: 8 }
                        elide: Text.ElideRight
                        text: modelData.title
                        color: parent.shown ? win.pal.accent2 : (modelData.depth === 0 ? win.pal.text : win.pal.secondary)
                        font.pixelSize: 13
                        font.weight: parent.shown ? Font.Medium : Font.Normal
                    }
                }
            }
            Text {
                visible: page.slot.state === "loading"
                leftPadding: 18
                text: "正在读目录…"
                color: win.pal.secondary
                font.pixelSize: 12
            }
            Text {
                visible: page.loaded && (page.view.unreadable || 0) > 0
                leftPadding: 18
                topPadding: 12
                text: (page.view.unreadable || 0) + " 处无法读取，未列出"
                color: win.pal.secondary
                font.pixelSize: 12
            }
        }
    }
    // The chapter shown.
    Item {
        id: middle
        anchors { top: header.bottom; topMargin: 20; left: toc.right; leftMargin: 20; right: aside.left; rightMargin: 20; bottom: parent.bottom }
        Text {
            id: chapterTitle
            objectName: "topic-chapter-title"
            width: parent.width
            elide: Text.ElideRight
            text: page.reading.heading || ""
            color: win.pal.text
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Text {
            visible: (page.reading.current || "") === ""
            anchors { top: chapterTitle.bottom; topMargin: 24 }
            text: "选一章"
            color: win.pal.secondary
            font.pixelSize: 14
        }
        Reader {
            visible: (page.reading.current || "") !== ""
            win: page.win
            docModel: win.documentModel
            anchors { top: chapterTitle.bottom; topMargin: 12; left: parent.left; right: parent.right; bottom: chapterBar.top; bottomMargin: 8 }
        }
        Row {
            id: chapterBar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            spacing: 12
            Act { id: prevButton; win: page.win; objectName: "chapter-prev"; text: "‹ 前一章"; enabled: !!page.reading.prev }
            Text {
                objectName: "chapter-position"
                width: chapterBar.width - prevButton.width - nextButton.width - 24
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                text: page.reading.label || "导语"
                color: win.pal.secondary
                font.pixelSize: 13
            }
            Act { id: nextButton; win: page.win; objectName: "chapter-next"; text: "后一章 ›"; enabled: !!page.reading.next }
        }
    }
    Flickable {
        id: aside
        objectName: "topic-aside"
        anchors { top: header.bottom; topMargin: 20; right: parent.right; bottom: parent.bottom }
        width: 240
        clip: true
        contentHeight: asideCol.implicitHeight
        Column {
            id: asideCol
            width: parent.width
            spacing: 12
            Text { text: "来源素材"; color: win.pal.secondary; font.pixelSize: 12; font.weight: Font.DemiBold }
            Text {
                visible: page.slot.state !== "loaded" || (page.view.source_rows || []).length === 0
                text: page.slot.state === "loading" ? "正在读来源…" : page.slot.state === "failed" ? "目录没读出来，来源也没有" : "没写用了哪几份素材"
                color: win.pal.secondary
                font.pixelSize: 12
            }
            Repeater {
                model: page.loaded ? (page.view.source_rows || []) : []
                delegate: Row {
                    readonly property string block: (page.acts.sourceBlocks || [])[index] || ""
                    width: asideCol.width
                    spacing: 8
                    Text {
                        width: parent.width - removeButton.width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: modelData.path !== "" ? "topic-source-" + index : ""
                        wrapMode: Text.Wrap
                        text: modelData.path !== "" ? modelData.title : modelData.title + "（这份素材已不在库里）"
                        color: modelData.path !== "" ? win.pal.accent2 : win.pal.secondary
                        font.pixelSize: 13
                        Accessible.name: text
                        Accessible.role: modelData.path !== "" ? Accessible.Link : Accessible.StaticText
                        MouseArea {
                            anchors.fill: parent
                            enabled: modelData.path !== ""
                            cursorShape: Qt.PointingHandCursor
                            onClicked: win.act("doc-open", modelData.path)
                        }
                    }
                    Act {
                        id: removeButton
                        win: page.win
                        objectName: "topic-source-remove-" + index
                        act: "topic-source-remove"
                        arg: modelData.doc + "\n" + modelData.title
                        text: "移出"
                        ghost: true
                        enabled: parent.block === ""
                        Accessible.description: parent.block
                        ToolTip.visible: hovered && parent.block !== ""
                        ToolTip.text: parent.block
                    }
                }
            }
        }
    }
}
