import QtQuick
import QtQuick.Controls

// One topic: its chapters, the materials it was made from, and the update
// and removal actions with the reasons they cannot run now.
Column {
    id: page
    objectName: "topic-page"
    property var win
    readonly property var slot: win.slot("topic")
    readonly property var view: slot.view || ({})
    readonly property bool loaded: slot.state === "loaded"
    readonly property var acts: win.topicActions || ({})
    readonly property string remakeBlock: acts.remakeBlock || ""
    spacing: 16
    Act { win: page.win; objectName: "topic-back"; text: "‹ 专题"; ghost: true; Accessible.name: "回到专题" }
    Row {
        width: parent.width
        spacing: 12
        Heading {
            width: parent.width - moreButton.width - 12
            win: page.win
            title: page.loaded ? (page.view.title || "专题") : "专题"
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
            }
        }
    }
    Text { visible: (page.view.subtitle || "") !== ""; text: page.view.subtitle || ""; color: win.pal.secondary; font.pixelSize: 14 }
    // Banners: the running update, a version saved aside, content not yet
    // rebuilt for the current materials.
    Row {
        objectName: "topic-progress"
        visible: (page.acts.progress || "") !== ""
        spacing: 12
        Text { anchors.verticalCenter: parent.verticalCenter; text: page.acts.progress || ""; color: win.pal.secondary; font.pixelSize: 13 }
        Act { win: page.win; objectName: "make-stop"; text: "停下"; enabled: !page.acts.stopping }
    }
    Text {
        objectName: "topic-new-version"
        visible: page.loaded && (page.view.new_version_of || "") !== ""
        text: "这是更新时另存的新版，原专题是「" + (page.view.new_version_of || "") + "」"
        color: win.pal.secondary
        font.pixelSize: 13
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
    Rows {
        objectName: "topic-chapters"
        win: page.win
        rows: page.loaded ? (page.view.chapters || []).map(c => ({ title: "　".repeat(c.depth) + c.title, sub: "", path: c.path })) : []
        openAct: "doc-open"
        rowId: "chapter"
    }
    Column {
        objectName: "topic-aside"
        visible: page.loaded
        width: parent.width
        spacing: 8
        Text { text: "来源素材"; color: win.pal.secondary; font.pixelSize: 12; font.weight: Font.DemiBold }
        Text {
            visible: (page.view.source_rows || []).length === 0
            text: "没写用了哪几份素材"
            color: win.pal.secondary
            font.pixelSize: 12
        }
        Repeater {
            model: page.view.source_rows || []
            delegate: Row {
                readonly property string block: (page.acts.sourceBlocks || [])[index] || ""
                spacing: 12
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    objectName: modelData.path !== "" ? "topic-source-" + index : ""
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
