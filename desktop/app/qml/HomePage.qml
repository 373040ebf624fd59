import QtQuick

// 首页: three ways in (Import, Cards, Topics), then the library's counts,
// what came in or was opened lately, and the subjects read lately.
Column {
    id: page
    objectName: "home-page"
    property var win
    readonly property var slot: win.slot("home")
    readonly property var view: slot.view || ({})
    readonly property bool loaded: slot.state === "loaded"
    spacing: 22
    Heading { win: page.win; title: "首页" }
    Row {
        objectName: "home-steps"
        width: parent.width
        spacing: 14
        Repeater {
            model: [["home-step-import", "⇪", "导入素材", "PDF、网页、录音、扫描件…", 2],
                    ["home-step-cards", "❐", "卡片", "从素材里提取的卡片", 5],
                    ["home-step-topic", "❒", "专题", "由素材编成的专题", 6]]
            delegate: Rectangle {
                objectName: modelData[0]
                width: (parent.width - 28) / 3
                height: stepCol.implicitHeight + 36
                radius: 12
                color: win.pal.surface
                border.color: stepHover.hovered || activeFocus ? win.pal.accent : win.pal.line
                activeFocusOnTab: true
                Accessible.name: modelData[2]
                Accessible.description: modelData[3]
                Accessible.role: Accessible.Button
                Keys.onReturnPressed: win.goTo(modelData[4])
                HoverHandler { id: stepHover; cursorShape: Qt.PointingHandCursor }
                MouseArea { anchors.fill: parent; onClicked: win.goTo(modelData[4]) }
                Column {
                    id: stepCol
                    x: 18; y: 18
                    width: parent.width - 36
                    spacing: 8
                    Text { text: modelData[1]; font.pixelSize: 20; color: win.pal.accent }
                    Text { width: parent.width; text: modelData[2]; elide: Text.ElideRight; color: win.pal.text; font.pixelSize: 14; font.weight: Font.DemiBold }
                    Text { width: parent.width; text: modelData[3]; elide: Text.ElideRight; color: win.pal.secondary; font.pixelSize: 12 }
                }
            }
        }
    }
    Text {
        objectName: "no-library"
        visible: win.libraryPath === "" && page.slot.state === "absent"
        text: "还没有库"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    // The counts; a dash for each while they are not known.
    Text {
        objectName: "home-overview"
        readonly property bool known: page.loaded && (page.view.overview || "") !== ""
        visible: page.slot.state === "loading" || page.slot.state === "failed" || (page.loaded && !page.view.empty)
        text: known ? page.view.overview : "素材 — · 卡片 — · 专题 —"
        color: win.pal.text
        font.pixelSize: 16
    }
    Row {
        visible: page.slot.state === "failed"
        spacing: 8
        Text { anchors.verticalCenter: parent.verticalCenter; text: "首页未加载：" + (page.slot.error || ""); color: win.pal.danger; font.pixelSize: 12; elide: Text.ElideRight; width: Math.min(implicitWidth, 600) }
        Act { win: page.win; objectName: "home-retry"; text: "重试" }
    }
    Text {
        objectName: "home-preparing"
        visible: page.loaded && (page.view.preparing || "") !== ""
        text: page.view.preparing || ""
        color: win.pal.secondary
        font.pixelSize: 12
    }
    Text {
        objectName: "home-start"
        visible: page.loaded && page.view.empty === true
        text: "从导入开始 ›"
        color: startHover.hovered || activeFocus ? win.pal.accent2 : win.pal.accent
        font.pixelSize: 13
        activeFocusOnTab: true
        Accessible.name: "从导入开始"
        Accessible.role: Accessible.Link
        Keys.onReturnPressed: win.goTo(2)
        HoverHandler { id: startHover; cursorShape: Qt.PointingHandCursor }
        MouseArea { anchors.fill: parent; onClicked: win.goTo(2) }
    }
    readonly property bool full: loaded && !view.empty && (view.preparing || "") === ""
    Column {
        objectName: "home-recent"
        visible: page.full && (page.view.recent || []).length > 0
        width: parent.width
        spacing: 8
        Item {
            width: parent.width; height: 20
            Text { text: "最近"; color: win.pal.secondary; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "home-recent-all"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                text: "全部 ›"
                color: allHover.hovered || activeFocus ? win.pal.accent2 : win.pal.accent
                font.pixelSize: 12
                activeFocusOnTab: true
                Accessible.name: "全部素材"
                Accessible.role: Accessible.Link
                Keys.onReturnPressed: win.goTo(3)
                HoverHandler { id: allHover; cursorShape: Qt.PointingHandCursor }
                MouseArea { anchors.fill: parent; onClicked: win.goTo(3) }
            }
        }
        Rectangle {
            width: parent.width
            height: recentCol.implicitHeight
            radius: 12
            color: win.pal.surface
            border.color: win.pal.line
            Column {
                id: recentCol
                width: parent.width
                Repeater {
                    model: page.full ? (page.view.recent || []) : []
                    delegate: Rectangle {
                        objectName: "home-recent-" + index
                        width: recentCol.width
                        height: 48
                        color: rowHover.hovered || activeFocus ? win.pal.sunken : "transparent"
                        activeFocusOnTab: true
                        Accessible.name: modelData.title
                        Accessible.role: Accessible.ListItem
                        Keys.onReturnPressed: win.act("doc-open", modelData.path)
                        HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                        MouseArea { anchors.fill: parent; onClicked: win.act("doc-open", modelData.path) }
                        Rectangle { visible: index > 0; width: parent.width; height: 1; color: win.pal.line }
                        Rectangle {
                            id: chip
                            x: 16; anchors.verticalCenter: parent.verticalCenter
                            height: 22; radius: 6
                            width: chipText.implicitWidth + 16
                            color: win.pal.sunken
                            Text { id: chipText; anchors.centerIn: parent; text: modelData.source; color: win.pal.secondary; font.pixelSize: 12 }
                        }
                        Text {
                            anchors { left: chip.right; leftMargin: 12; right: whenText.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
                            text: modelData.title
                            elide: Text.ElideRight
                            color: win.pal.text
                            font.pixelSize: 14
                        }
                        Text {
                            id: whenText
                            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                            text: modelData.when
                            color: win.pal.secondary
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
    Column {
        objectName: "home-interests"
        visible: page.full && (page.view.interests || []).length > 0
        width: parent.width
        spacing: 8
        Text { text: "近期关注"; color: win.pal.secondary; font.pixelSize: 12 }
        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                model: page.full ? (page.view.interests || []) : []
                // The title cut at 200 px keeps its count in view.
                delegate: Rectangle {
                    objectName: "home-interest-" + index
                    height: 28; radius: 14
                    width: interestRow.implicitWidth + 24
                    color: win.pal.surface
                    border.color: interestHover.hovered || activeFocus ? win.pal.accent : win.pal.line
                    activeFocusOnTab: true
                    Accessible.name: modelData.title + " " + modelData.count
                    Accessible.role: Accessible.Button
                    Keys.onReturnPressed: win.act("home-interest", modelData.title)
                    HoverHandler { id: interestHover; cursorShape: Qt.PointingHandCursor }
                    Row {
                        id: interestRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text {
                            objectName: "home-interest-title-" + index
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, 200)
                            elide: Text.ElideRight
                            text: modelData.title
                            color: win.pal.text
                            font.pixelSize: 13
                        }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: String(modelData.count); color: win.pal.muted; font.pixelSize: 12 }
                    }
                    MouseArea { anchors.fill: parent; onClicked: win.act("home-interest", modelData.title) }
                }
            }
        }
    }
}
