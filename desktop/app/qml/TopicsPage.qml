import QtQuick
import QtQuick.Controls

// 专题: the library's topics, grouped as the list answer says, as tiles.
Column {
    id: page
    objectName: "topics-page"
    property var win
    readonly property var slot: win.slot("topics")
    readonly property var view: slot.view || ({})
    readonly property bool loaded: slot.state === "loaded"
    readonly property bool none: loaded && view.total === 0 && (view.unreadable_count || 0) === 0
    spacing: 16
    Heading { win: page.win; title: "专题"; count: page.loaded ? String(page.view.total) : "" }
    TextField {
        objectName: "topics-filter"
        width: Math.min(parent.width, 360)
        placeholderText: "在本页筛选：专题标题与导语"
        Accessible.name: "筛选专题"
        text: win.topicsFilter
        onTextEdited: win.act("topics-filter", text)
    }
    readonly property var pick: win.topicsPick || ({})
    readonly property bool picking: pick.on === true
    Row {
        spacing: 8
        visible: page.slot.state !== "absent"
        TopicsToolbar { win: page.win }
        Act { win: page.win; objectName: "pick-toggle"; text: page.pick.toggle || "选择"; ghost: true }
    }
    PickBar { objectName: "topics-pick-bar"; win: page.win; view: page.pick; width: page.width }
    // 移到回收站 of the pick bar asks here first.
    OpsDialog { win: page.win }
    Text {
        objectName: "loading"
        visible: page.slot.state === "loading"
        text: "正在读专题…"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    Row {
        visible: page.slot.state === "failed"
        spacing: 12
        Text { anchors.verticalCenter: parent.verticalCenter; text: "专题未加载：" + (page.slot.error || ""); color: win.pal.danger; font.pixelSize: 14 }
        Act { win: page.win; objectName: "topics-retry"; text: "重试" }
    }
    Text {
        objectName: "topics-not-found"
        visible: page.none && win.topicsFilter !== ""
        text: "没有找到「" + win.topicsFilter + "」"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    Column {
        objectName: "topics-empty"
        visible: page.none && win.topicsFilter === ""
        width: parent.width
        spacing: 10
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "❒"; color: win.pal.muted; font.pixelSize: 40 }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "还没有专题"; color: win.pal.text; font.pixelSize: 18; font.weight: Font.DemiBold }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 520)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: win.topicsEmptyHint
            color: win.pal.secondary
            font.pixelSize: 13
        }
        Act { anchors.horizontalCenter: parent.horizontalCenter; win: page.win; objectName: "topics-empty-retry"; visible: win.topicsEmptyRetry; text: "重试" }
    }
    Repeater {
        model: page.loaded && !page.none ? (page.view.groups || []) : []
        delegate: Column {
            width: page.width
            spacing: 8
            readonly property bool folded: modelData.key !== null && win.foldedGroups.indexOf(modelData.key) >= 0
            Rectangle {
                objectName: "topics-group-" + index
                visible: modelData.key !== null
                width: parent.width; height: 32
                color: "transparent"
                Accessible.name: modelData.label
                Accessible.role: Accessible.Button
                MouseArea { anchors.fill: parent; onClicked: win.act("topics-fold", modelData.key) }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: (parent.parent.folded ? "▸ " : "▾ ") + modelData.label + (modelData.count !== null ? "  " + modelData.count : "")
                    color: win.pal.secondary
                    font.pixelSize: 13
                }
            }
            Rows {
                visible: !parent.folded && !!(win.topicsOrder || {}).list
                win: page.win
                rows: modelData.members
                openAct: page.picking ? "topic-pick" : "topic-open"
                rowId: "topic-row"
                picking: page.picking
                pickedPaths: page.pick.picked || []
            }
            Flow {
                visible: !parent.folded && !(win.topicsOrder || {}).list
                width: parent.width
                spacing: 16
                Repeater {
                    model: modelData.members
                    delegate: Rectangle {
                        objectName: "topic-tile-pick"
                        width: win.topicsTileWidth
                        height: 96
                        radius: 10
                        color: tileHover.hovered || activeFocus ? win.pal.sunken : win.pal.surface
                        border.color: picked ? win.pal.accent : win.pal.line
                        activeFocusOnTab: true
                        Accessible.name: modelData.title
                        Accessible.role: Accessible.Button
                        readonly property bool picked: (page.pick.picked || []).indexOf(modelData.path) >= 0
                        Keys.onReturnPressed: win.act(page.picking ? "topic-pick" : "topic-open", modelData.path)
                        HoverHandler { id: tileHover }
                        MouseArea { anchors.fill: parent; onClicked: win.act(page.picking ? "topic-pick" : "topic-open", modelData.path) }
                        // While picking, a tile shows its check box and a click ticks it.
                        CheckBox {
                            objectName: "topic-tile-check-" + index
                            visible: page.picking
                            anchors { right: parent.right; top: parent.top; margins: 4 }
                            checked: parent.picked
                            Accessible.name: "勾选 " + modelData.title
                            onClicked: win.act("topic-pick", modelData.path)
                        }
                        Column {
                            anchors { fill: parent; margins: 14; rightMargin: page.picking ? 40 : 14 }
                            spacing: 6
                            Text { width: parent.width; elide: Text.ElideRight; text: modelData.title; color: win.pal.text; font.pixelSize: 15; font.weight: Font.Medium }
                            Text { width: parent.width; elide: Text.ElideRight; text: modelData.sub; color: win.pal.secondary; font.pixelSize: 12 }
                        }
                    }
                }
            }
        }
    }
    Text { visible: page.loaded && (page.view.unreadable || "") !== ""; text: page.view.unreadable || ""; color: win.pal.muted; font.pixelSize: 12 }
    Pager { objectName: "topics-pages"; win: page.win; act: "topics-pages"; pages: page.view.pages || 0; current: page.view.page || 1 }
}
