import QtQuick
import QtQuick.Controls

// 卡片: the cards made from the library's materials; an opened card shows
// in place of the list, with where it came from beside it.
Item {
    id: page
    objectName: "cards-page"
    property var win
    readonly property var slot: win.slot("cards")
    readonly property var view: slot.view || ({})
    readonly property var detail: win.cardDetail || ({})
    implicitHeight: win.cardOpen ? 600 : list.implicitHeight

    Column {
        id: list
        visible: !win.cardOpen
        width: parent.width
        spacing: 16
        // The library's whole count, also while the list is narrowed.
        Heading { win: page.win; title: "卡片"; count: win.cardsTotal !== "" ? win.cardsTotal : (page.slot.state === "loaded" ? String(page.view.total) : "") }
        TextField {
            objectName: "cards-filter"
            width: Math.min(parent.width, 360)
            placeholderText: "在本页筛选：卡片标题与正文"
            Accessible.name: "筛选卡片"
            text: win.cardsFilter
            onTextEdited: win.act("cards-filter", text)
        }
        Row {
            spacing: 8
            visible: page.slot.state !== "absent"
            CardsToolbar { win: page.win; view: page.view }
            Act { win: page.win; objectName: "pick-toggle"; text: (win.cardsPick || {}).toggle || "选择"; ghost: true }
        }
        PickBar { objectName: "cards-pick-bar"; win: page.win; view: win.cardsPick || ({}); width: list.width }
        Text {
            objectName: "no-library"
            visible: win.libraryPath === "" && page.slot.state === "absent"
            text: "这台电脑上还没有库。到「设置」看库的位置。"
            color: win.pal.secondary
            font.pixelSize: 14
        }
        LoadState { win: page.win; slot: page.slot; loadingText: "正在读卡片…"; failurePrefix: "卡片未加载："; retryId: "cards-retry" }
        Column {
            objectName: "cards-empty"
            visible: page.slot.state === "loaded" && page.view.total === 0 && (page.view.noMatch || "") === ""
            spacing: 6
            Text { text: "还没有卡片"; color: win.pal.text; font.pixelSize: 16 }
            Text { objectName: "cards-empty-text"; text: win.cardsEmpty.text || ""; color: win.pal.secondary; font.pixelSize: 13 }
            Act {
                win: page.win
                objectName: win.cardsEmpty.id || "cards-empty-action"
                visible: (win.cardsEmpty.id || "") !== ""
                text: win.cardsEmpty.label || ""
            }
        }
        Flow {
            objectName: "cards-chips"
            visible: page.slot.state === "loaded" && (page.view.total > 0 || win.cardsFilter !== "" || !page.view.chipAll.selected)
            width: parent.width
            spacing: 8
            Repeater {
                model: page.slot.state === "loaded" ? [page.view.chipAll].concat(Array.from(page.view.chips || [])) : []
                delegate: Rectangle {
                    objectName: modelData.id
                    height: 28
                    width: chipRow.implicitWidth + 24
                    radius: 14
                    color: modelData.selected ? win.pal.accentTint : win.pal.surface
                    border.color: modelData.selected ? "transparent" : win.pal.line
                    activeFocusOnTab: true
                    Accessible.name: modelData.label + " " + modelData.count
                    Accessible.role: Accessible.Button
                    function pick() { win.act(modelData.id === "cards-chip-all" ? "cards-chip-all" : "cards-chip", modelData.key + "\n" + modelData.label) }
                    Keys.onReturnPressed: pick()
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: parent.pick() }
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text { text: modelData.label; color: modelData.selected ? win.pal.accent2 : win.pal.text; font.pixelSize: 13; font.weight: modelData.selected ? Font.Medium : Font.Normal }
                        Text { text: String(modelData.count); color: win.pal.muted; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
            }
            Button {
                objectName: "cards-chip-more"
                visible: (page.view.moreLabel || "") !== ""
                height: 28
                text: page.view.moreLabel || ""
                checkable: true
                checked: !!page.view.moreSelected
                Accessible.name: text
                onClicked: moreMenu.open()
                Menu {
                    id: moreMenu
                    y: parent.height
                    Repeater {
                        model: page.view.chipsMore || []
                        delegate: MenuItem {
                            objectName: modelData.id
                            text: modelData.label + "  " + modelData.count
                            checkable: true
                            checked: modelData.selected
                            onTriggered: win.act("cards-chip", modelData.key + "\n" + modelData.label)
                        }
                    }
                }
            }
        }
        Text {
            objectName: "cards-none"
            visible: page.slot.state === "loaded" && (page.view.noMatch || "") !== ""
            text: page.view.noMatch || ""
            color: win.pal.secondary
            font.pixelSize: 12
        }
        CardSections { objectName: "cards-list"; win: page.win; view: page.view; loaded: page.slot.state === "loaded" }
        Text {
            objectName: "cards-unreadable"
            visible: page.slot.state === "loaded" && (page.view.unreadable || "") !== ""
            text: page.view.unreadable || ""
            color: win.pal.secondary
            font.pixelSize: 12
        }
        Pager { objectName: "cards-pages"; win: page.win; act: "cards-pages"; pages: page.view.pages || 0; current: page.view.page || 1 }
    }

    Item {
        id: detailView
        objectName: "card-detail"
        visible: win.cardOpen
        anchors.fill: parent
        Column {
            id: detailHead
            width: parent.width
            spacing: 8
            Heading { win: page.win; title: "卡片"; count: "" }
            Act { win: page.win; objectName: "card-back"; text: win.cardBack; ghost: true; Accessible.name: "返回" }
            Text {
                objectName: "card-title"
                width: parent.width
                elide: Text.ElideRight
                text: page.detail.title || win.cardTitle
                color: win.pal.text
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
        }
        Reader {
            win: page.win
            docModel: win.documentModel
            anchors { top: detailHead.bottom; topMargin: 12; left: parent.left; bottom: parent.bottom }
            width: parent.width - cardAside.width - 16
        }
        Flickable {
            id: cardAside
            objectName: "card-aside"
            anchors { top: detailHead.bottom; topMargin: 12; right: parent.right; bottom: parent.bottom }
            width: 240
            clip: true
            contentHeight: asideCol.implicitHeight
            Column {
                id: asideCol
                width: parent.width
                spacing: 16
                Rectangle {
                    width: parent.width
                    height: srcCol.implicitHeight + 36
                    radius: 12
                    color: win.pal.surface
                    border.color: win.pal.line
                    Column {
                        id: srcCol
                        x: 18; y: 18
                        width: parent.width - 36
                        spacing: 8
                        Text {
                            visible: page.detail.state === "loading"
                            text: "正在读这张卡的来源…"
                            color: win.pal.secondary
                            font.pixelSize: 12
                        }
                        Row {
                            visible: page.detail.state === "failed"
                            spacing: 8
                            Text {
                                width: srcCol.width - 70
                                elide: Text.ElideRight
                                text: page.detail.error || ""
                                color: win.pal.danger
                                font.pixelSize: 12
                            }
                            Act { win: page.win; objectName: "card-detail-retry"; text: "重试" }
                        }
                        Text {
                            visible: page.detail.state === "loaded"
                            text: "来源"
                            color: win.pal.secondary
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        Rectangle {
                            objectName: "card-kind"
                            visible: page.detail.state === "loaded" && (page.detail.kindName || "") !== ""
                            height: 20
                            width: kindText.implicitWidth + 16
                            radius: 10
                            color: win.pal.accentTint
                            Text {
                                id: kindText
                                anchors.centerIn: parent
                                text: page.detail.kindName || ""
                                color: win.pal.accent2
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                            }
                        }
                        Repeater {
                            model: page.detail.state === "loaded" ? page.detail.sources : []
                            delegate: Text {
                                objectName: modelData.open ? "card-source-" + modelData.k : ""
                                width: srcCol.width
                                wrapMode: Text.Wrap
                                text: modelData.text
                                color: modelData.open ? win.pal.accent2 : win.pal.secondary
                                font.pixelSize: modelData.open ? 13 : 12
                                Accessible.name: text
                                Accessible.role: modelData.open ? Accessible.Link : Accessible.StaticText
                                MouseArea {
                                    anchors.fill: parent
                                    enabled: !!modelData.open
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: win.act("card-source", modelData.open)
                                }
                            }
                        }
                    }
                }
                Rectangle {
                    visible: page.detail.state === "loaded" && (page.detail.siblings || []).length > 0
                    width: parent.width
                    height: sibCol.implicitHeight + 36
                    radius: 12
                    color: win.pal.surface
                    border.color: win.pal.line
                    Column {
                        id: sibCol
                        x: 18; y: 18
                        width: parent.width - 36
                        spacing: 8
                        Text { text: "同一来源的卡片"; color: win.pal.secondary; font.pixelSize: 12; font.weight: Font.DemiBold }
                        Repeater {
                            model: page.detail.siblings || []
                            delegate: Text {
                                objectName: "card-sibling-" + index
                                width: sibCol.width
                                elide: Text.ElideRight
                                text: modelData.text
                                color: win.pal.accent2
                                font.pixelSize: 13
                                Accessible.name: text
                                Accessible.role: Accessible.Link
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: win.act("card-sibling", modelData.open)
                                }
                            }
                        }
                        Text {
                            visible: (page.detail.more || "") !== ""
                            text: page.detail.more || ""
                            color: win.pal.secondary
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
}
