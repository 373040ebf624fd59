import QtQuick
import QtQuick.Controls

// 素材: the library's materials as tiles, nine to a page, or as one long
// list over the whole library whose rows are read as they come into view.
// Search box, folder, sort and grouping, format chips, type and date.
Column {
    id: page
    objectName: "materials-page"
    property var win
    readonly property var slot: win.slot("materials")
    readonly property var view: slot.view || ({})
    readonly property bool loaded: slot.state === "loaded"
    readonly property bool listView: win.materialsView === 1
    readonly property bool showBody: loaded && !page.view.empty_library && (page.view.problem || "") === ""
    // The saved searches: the select's label and choices.
    readonly property var saved: win.savedView || ({})
    readonly property string savedLabel: (page.saved.filterKey || "") !== "" ? "保存的搜索：" + (page.saved.filterName || "") : "保存的搜索"
    readonly property var savedChoices: {
        var out = [{ label: "不按保存的搜索", value: null }]
        var items = page.saved.items || []
        for (var i = 0; i < items.length; ++i) out.push({ label: items[i].name, value: items[i].key })
        return out
    }
    property bool renaming: false
    readonly property bool picking: (win.pickView || {}).on === true
    function pickedHas(path) { return ((win.pickView || {}).picked || []).indexOf(path) >= 0 }
    // A row as its menu and pick click read it.
    function rowArg(path, title, facts, mouse) {
        return JSON.stringify({ path: path, title: title, facts: facts,
                                ctrl: !!mouse && (mouse.modifiers & Qt.ControlModifier) !== 0,
                                shift: !!mouse && (mouse.modifiers & Qt.ShiftModifier) !== 0 })
    }
    function openMenu(path, title, facts, anchor, x, y, id) {
        win.act("item-menu", rowArg(path, title, facts, null))
        itemMenu.objectName = id
        itemMenu.popup(anchor, x, y)
    }
    spacing: 14

    ItemMenu { id: itemMenu; win: page.win; entries: win.itemMenu }
    OpsDialog { win: page.win }

    Heading { win: page.win; title: "素材"; count: page.loaded ? String(page.view.total) : "" }

    // The toolbar: search, folder, sort and grouping, view.
    Row {
        objectName: "lib-toolbar"
        spacing: 8
        TextField {
            id: filterBox
            objectName: "materials-filter"
            width: 280
            placeholderText: "在本页筛选：标题与正文"
            Accessible.name: "在本页筛选：标题与正文"
            text: win.materialsFilter
            onTextEdited: win.act("materials-filter", text)
            // The find key on this page comes to the filter box.
            Connections {
                target: page.win
                function onMaterialsFilterFocusRequested() { filterBox.forceActiveFocus(); filterBox.selectAll() }
            }
        }
        Button {
            id: folderButton
            objectName: "lib-folder"
            text: page.view.folder_label || "文件夹"
            Accessible.name: "文件夹：" + text
            onClicked: { win.act("folder-menu", ""); folderMenu.popup(folderButton, 0, folderButton.height) }
            ItemMenu { id: folderMenu; objectName: "dropdown-menu:lib-folder"; win: page.win; entries: win.folderMenu }
        }
        Button {
            objectName: "pick-toggle"
            text: page.picking ? "完成" : "选择"
            Accessible.name: text
            onClicked: win.act("pick-toggle", "")
        }
        Button {
            id: arrangeButton
            objectName: "lib-arrange"
            width: win.arrangeWidth
            text: win.arrangeLabel
            Accessible.name: "排列：" + text
            onClicked: arrangeMenu.open()
            ItemMenu {
                id: arrangeMenu
                objectName: "dropdown-menu:lib-arrange"
                y: arrangeButton.height
                win: page.win
                entries: win.materialsArrangeMenu
            }
        }
        Repeater {
            model: [["lib-view-card", "▦", "卡片", 0], ["lib-view-list", "☰", "列表", 1]]
            delegate: Rectangle {
                objectName: modelData[0]
                width: 26; height: 26; radius: 6
                anchors.verticalCenter: parent.verticalCenter
                readonly property bool chosen: win.materialsView === modelData[3]
                color: chosen ? win.pal.sunken : "transparent"
                activeFocusOnTab: true
                Accessible.name: modelData[2]
                Accessible.role: Accessible.Button
                Keys.onReturnPressed: win.act("lib-view", String(modelData[3]))
                ToolTip.visible: viewHover.hovered
                ToolTip.text: modelData[2]
                HoverHandler { id: viewHover }
                Text {
                    anchors.centerIn: parent
                    text: modelData[1]
                    font.pixelSize: 15
                    color: parent.chosen ? win.pal.accent : win.pal.muted
                }
                MouseArea { anchors.fill: parent; onClicked: win.act("lib-view", String(modelData[3])) }
            }
        }
    }

    PickBar { win: page.win; width: page.width }

    Text {
        objectName: "no-library"
        visible: win.libraryPath === "" && page.slot.state === "absent"
        text: "还没有库"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    LoadState { win: page.win; slot: page.slot; loadingText: "正在读库…"; failurePrefix: "库无法读取："; retryId: "library-retry" }
    Text {
        objectName: "materials-problem"
        visible: page.loaded && (page.view.problem || "") !== ""
        text: page.view.problem || ""
        color: win.pal.danger
        font.pixelSize: 13
    }
    // A library with nothing in it at all.
    Column {
        objectName: "materials-empty"
        visible: page.loaded && page.view.empty_library === true
        spacing: 8
        Text { text: "这里还没有素材"; color: win.pal.text; font.pixelSize: 16 }
        Text { text: "把文件拖进窗口，或从「导入」进来。"; color: win.pal.secondary; font.pixelSize: 13 }
        Act { win: page.win; objectName: "empty-go-import"; text: "导入" }
    }

    // The filter bar: formats, document type, dated folder, saved search.
    Flow {
        objectName: "lib-filter-bar"
        visible: page.showBody
        width: parent.width
        spacing: 6
        Repeater {
            model: page.view.chips || []
            delegate: Rectangle {
                objectName: "chip-" + modelData.label
                height: 28
                width: chipText.implicitWidth + 24
                radius: 14
                color: modelData.chosen ? win.pal.accentTint : win.pal.surface
                border.color: modelData.chosen ? win.pal.accent : win.pal.line
                activeFocusOnTab: true
                Accessible.name: modelData.label + " " + modelData.count
                Accessible.role: Accessible.Button
                Keys.onReturnPressed: win.act("lib-chip", String(modelData.kind))
                Text {
                    id: chipText
                    anchors.centerIn: parent
                    text: modelData.label + "  " + modelData.count
                    color: modelData.chosen ? win.pal.accent2 : win.pal.text
                    font.pixelSize: 12
                }
                MouseArea { anchors.fill: parent; onClicked: win.act("lib-chip", String(modelData.kind)) }
            }
        }
        Repeater {
            // The three selects. Their labels and choices are bound inside
            // each one, so that a reload of a list changes an open menu in
            // place instead of making the selects anew (which closed it).
            model: ["lib-type", "lib-day", "lib-saved"]
            delegate: Button {
                id: sel
                objectName: modelData
                readonly property string label: modelData === "lib-type" ? (page.view.type_label || "类型")
                                              : modelData === "lib-day" ? (page.view.day_label || "日期")
                                              : page.savedLabel
                readonly property var choices: modelData === "lib-type" ? (page.view.type_choices || [])
                                             : modelData === "lib-day" ? (page.view.day_choices || [])
                                             : page.savedChoices
                height: 28
                text: label + " ▾"
                Accessible.name: label
                onClicked: selMenu.open()
                Menu {
                    id: selMenu
                    y: sel.height
                    Repeater {
                        model: sel.choices
                        delegate: MenuItem {
                            objectName: sel.objectName + "-" + index
                            text: modelData.label
                            onTriggered: win.act(sel.objectName, modelData.value === null ? "" : modelData.value)
                        }
                    }
                }
            }
        }
    }

    // The saved search the list is narrowed to: rename it or put it in
    // the recycle bin.
    Row {
        objectName: "saved-bar"
        visible: (page.saved.filterKey || "") !== ""
        spacing: 8
        Text {
            objectName: "saved-current"
            anchors.verticalCenter: parent.verticalCenter
            text: "保存的搜索「" + (page.saved.filterName || "") + "」"
            color: win.pal.text
            font.pixelSize: 13
        }
        TextField {
            id: renameBox
            objectName: "saved-rename-name"
            visible: page.renaming
            width: 200
            placeholderText: "新名字"
            Accessible.name: "保存的搜索的新名字"
            Keys.onReturnPressed: renameOk.clicked()
            Keys.onEscapePressed: page.renaming = false
        }
        Button {
            id: renameOk
            objectName: "saved-rename-ok"
            visible: page.renaming
            text: "改好了"
            Accessible.name: "改好了"
            enabled: renameBox.text.trim() !== "" && !page.saved.editBusy
            onClicked: { win.act("saved-rename", page.saved.filterKey + "\n" + renameBox.text); page.renaming = false }
        }
        Button {
            objectName: "saved-rename-open"
            visible: !page.renaming
            text: "改名"
            Accessible.name: "给这条保存的搜索改名"
            onClicked: { renameBox.text = page.saved.filterName || ""; page.renaming = true; renameBox.forceActiveFocus() }
        }
        Button {
            objectName: "saved-trash"
            text: "放进回收站"
            Accessible.name: "把这条保存的搜索放进回收站"
            enabled: !page.saved.editBusy
            onClicked: win.act("saved-trash", page.saved.filterKey)
        }
    }
    Row {
        objectName: "saved-failed"
        visible: page.saved.state === "failed"
        spacing: 8
        Text { anchors.verticalCenter: parent.verticalCenter; text: "保存的搜索没列出来：" + (page.saved.failure || ""); color: win.pal.secondary; font.pixelSize: 12 }
        Button { objectName: "saved-retry"; text: "重试"; Accessible.name: "重新列出保存的搜索"; onClicked: win.act("saved-retry", "") }
    }

    // Card view: groups of tiles.
    Text {
        objectName: "materials-none"
        visible: page.showBody && !page.listView && page.view.total === 0
        text: page.view.none_text || ""
        color: win.pal.secondary
        font.pixelSize: 14
    }
    Column {
        objectName: "materials-grid"
        visible: page.showBody && !page.listView
        width: parent.width
        spacing: 12
        Repeater {
            model: page.showBody && !page.listView ? (page.view.groups || []) : []
            delegate: Column {
                id: grp
                width: parent.width
                spacing: 8
                readonly property bool folded: modelData.key !== null && win.materialsFolded.indexOf(modelData.key) >= 0
                Rectangle {
                    objectName: "lib-group-head-" + index
                    visible: modelData.title !== ""
                    width: parent.width; height: 28; color: "transparent"
                    activeFocusOnTab: true
                    Accessible.name: modelData.title + " " + modelData.count
                    Accessible.role: Accessible.Button
                    Keys.onReturnPressed: win.act("lib-fold", modelData.key || "")
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, 500)
                        elide: Text.ElideRight
                        text: (grp.folded ? "▸ " : "▾ ") + modelData.title + "  " + modelData.count
                        color: win.pal.secondary
                        font.pixelSize: 13
                    }
                    MouseArea { anchors.fill: parent; onClicked: win.act("lib-fold", modelData.key || "") }
                }
                Flow {
                    visible: !grp.folded
                    width: parent.width
                    spacing: 16
                    Repeater {
                        model: modelData.members
                        delegate: Rectangle {
                            objectName: "doc-tile-" + modelData.index
                            readonly property string tilePath: modelData.path  // the reload's scroll anchor
                            // What the list keys read and do: the mark, Enter and F2.
                            readonly property string path: modelData.path
                            readonly property bool ready: true
                            readonly property bool marked: win.materialsMark !== "" && (win.materialsMark === path || win.materialsMark.endsWith("/" + path))
                            function activate() { win.act("tile-click", page.rowArg(modelData.path, modelData.title, modelData.facts, null)) }
                            function menuRow() { win.act("item-menu", page.rowArg(modelData.path, modelData.title, modelData.facts, null)) }
                            width: win.materialsTileWidth
                            height: 172
                            radius: 14
                            color: tileHover.hovered || activeFocus ? win.pal.raised : win.pal.surface
                            border.color: activeFocus ? win.pal.accent : win.pal.line
                            clip: true
                            // The list keys' mark, drawn over the tile's head band.
                            Rectangle {
                                objectName: "doc-tile-mark"
                                visible: parent.marked
                                anchors.fill: parent
                                z: 5
                                radius: 14
                                color: "transparent"
                                border.width: 2
                                border.color: win.pal.accent
                            }
                            activeFocusOnTab: true
                            Accessible.name: modelData.title
                            Accessible.role: Accessible.ListItem
                            Keys.onReturnPressed: win.act("tile-click", page.rowArg(modelData.path, modelData.title, modelData.facts, null))
                            HoverHandler {
                                id: tileHover
                                onHoveredChanged: win.act(hovered ? "lib-mark-enter" : "lib-mark-leave", parent.path)
                                onPointChanged: if (hovered) win.act("lib-mark-move", parent.path)
                            }
                            MouseArea {
                                anchors.fill: parent
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                // The record is fetched while the button is down.
                                onPressed: (mouse) => {
                                    if (mouse.button === Qt.LeftButton && mouse.modifiers === Qt.NoModifier && !page.picking)
                                        win.act("biblio-prefetch", modelData.path)
                                }
                                onClicked: (mouse) => {
                                    if (mouse.button === Qt.RightButton)
                                        page.openMenu(modelData.path, modelData.title, modelData.facts, parent, mouse.x, mouse.y, "context-menu-doc-tile-" + modelData.index)
                                    else
                                        win.act("tile-click", page.rowArg(modelData.path, modelData.title, modelData.facts, mouse))
                                }
                            }
                            Rectangle {
                                width: parent.width; height: 34; radius: 14
                                color: win.pal.sunken
                                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 14; color: parent.color }
                                Text { anchors.centerIn: parent; text: "▤"; font.pixelSize: 18; color: win.pal.muted }
                                // While picking: the mark (a click on it reaches the tile).
                                CheckBox {
                                    objectName: "doc-tile-pick"
                                    visible: page.picking
                                    x: 16; y: 9 - 6
                                    checked: page.pickedHas(modelData.path)
                                    enabled: false
                                    // A material being converted keeps its mark until it is done.
                                    opacity: (modelData.facts || {}).converting ? 0.35 : 1
                                    Accessible.name: ((modelData.facts || {}).converting ? "正在转换，转完再选：" : "选择") + modelData.title
                                }
                                // Otherwise the more button opens the item menu.
                                Rectangle {
                                    objectName: "doc-tile-more-" + modelData.index
                                    visible: !page.picking
                                    anchors { right: parent.right; rightMargin: 8; top: parent.top; topMargin: 7 }
                                    width: 22; height: 20; radius: 5
                                    color: moreHover.hovered ? win.pal.raised : "transparent"
                                    Accessible.name: "更多：" + modelData.title
                                    Accessible.role: Accessible.Button
                                    HoverHandler { id: moreHover }
                                    Text { anchors.centerIn: parent; text: "…"; font.pixelSize: 15; color: win.pal.muted }
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: page.openMenu(modelData.path, modelData.title, modelData.facts, parent, 0, parent.height, "dropdown-menu:doc-tile-more-" + modelData.index)
                                    }
                                }
                            }
                            Column {
                                x: 16; y: 34 + 12
                                width: parent.width - 32
                                spacing: 4
                                Text {
                                    objectName: "doc-tile-title-" + modelData.index
                                    width: parent.width
                                    text: modelData.title
                                    color: win.pal.text
                                    font.pixelSize: 14; font.weight: Font.Medium
                                    wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                                }
                                Text { width: parent.width; text: modelData.summary; color: win.pal.secondary; font.pixelSize: 12; elide: Text.ElideRight }
                                Text { width: parent.width; visible: modelData.byline !== ""; text: modelData.byline; color: win.pal.text; font.pixelSize: 12; elide: Text.ElideRight }
                            }
                            Row {
                                x: 16; y: parent.height - 10 - 22
                                spacing: 6
                                Rectangle {
                                    visible: modelData.failed
                                    height: 22; width: pill.implicitWidth + 16; radius: 11
                                    color: Qt.rgba(win.pal.danger.r, win.pal.danger.g, win.pal.danger.b, 0.12)
                                    Text { id: pill; anchors.centerIn: parent; text: "没转成"; color: win.pal.danger; font.pixelSize: 12 }
                                }
                                Rectangle {
                                    visible: modelData.version !== ""
                                    height: 22; width: ver.implicitWidth + 16; radius: 11
                                    color: win.pal.accentTint
                                    Text { id: ver; anchors.centerIn: parent; text: modelData.version; color: win.pal.accent2; font.pixelSize: 12 }
                                }
                                Rectangle {
                                    objectName: "doc-tile-cards"
                                    readonly property string text: (win.cardChips || {})[modelData.path] || ""
                                    visible: text !== ""
                                    height: 22; width: cardsChip.implicitWidth + 16; radius: 11
                                    color: win.pal.sunken
                                    Accessible.name: text
                                    Text { id: cardsChip; anchors.centerIn: parent; text: parent.text; color: win.pal.secondary; font.pixelSize: 12 }
                                }
                                Rectangle {
                                    visible: modelData.more > 0
                                    height: 22; width: more.implicitWidth + 16; radius: 11
                                    color: win.pal.sunken
                                    Text { id: more; anchors.centerIn: parent; text: "+" + modelData.more; color: win.pal.secondary; font.pixelSize: 12 }
                                }
                            }
                            Text {
                                anchors { right: parent.right; rightMargin: 16; bottom: parent.bottom; bottomMargin: 14 }
                                text: modelData.time
                                color: win.pal.secondary
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
        }
    }

    // List view: the whole library in one list; only the rows on screen
    // exist, and their pages are read as they come into view.
    ListView {
        id: rows
        objectName: "materials-rows"
        visible: page.showBody && page.listView
        width: parent.width
        height: Math.max(200, page.height - y - 40)
        clip: true
        model: page.listView ? win.materialsModel : null
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { objectName: "materials-rows-bar" }
        section.property: page.view.grouped ? "group" : ""
        section.delegate: Text {
            required property string section
            text: section
            height: 28
            verticalAlignment: Text.AlignVCenter
            color: win.pal.secondary
            font.pixelSize: 13
        }
        delegate: Rectangle {
            required property int index
            required property string title
            required property string summary
            required property string byline
            required property string time
            required property string path
            required property bool ready
            required property var facts
            required property string cardKey
            objectName: "lib-row-" + index
            readonly property bool marked: win.materialsMark !== "" && (win.materialsMark === path || win.materialsMark.endsWith("/" + path))
            function activate() { win.act("tile-click", page.rowArg(path, title, facts, null)) }
            function menuRow() { win.act("item-menu", page.rowArg(path, title, facts, null)) }
            width: rows.width
            height: 52
            color: rowHover.hovered || activeFocus || marked ? win.pal.sunken : win.pal.surface
            Rectangle { visible: parent.marked; width: 3; height: parent.height; color: win.pal.accent }
            activeFocusOnTab: true
            Accessible.name: ready ? title : "正在读…"
            Accessible.role: Accessible.ListItem
            Keys.onReturnPressed: if (ready) win.act("tile-click", page.rowArg(path, title, facts, null))
            HoverHandler {
                id: rowHover
                onHoveredChanged: if (parent.path !== "") win.act(hovered ? "lib-mark-enter" : "lib-mark-leave", parent.path)
                onPointChanged: if (hovered && parent.path !== "") win.act("lib-mark-move", parent.path)
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onPressed: (mouse) => {
                    if (mouse.button === Qt.LeftButton && mouse.modifiers === Qt.NoModifier && !page.picking && parent.ready)
                        win.act("biblio-prefetch", parent.path)
                }
                onClicked: (mouse) => {
                    var r = parent
                    if (!r.ready) return
                    if (mouse.button === Qt.RightButton)
                        page.openMenu(r.path, r.title, r.facts, r, mouse.x, mouse.y, "context-menu-lib-row-" + r.index)
                    else
                        win.act("tile-click", page.rowArg(r.path, r.title, r.facts, mouse))
                }
            }
            Text {
                objectName: "lib-row-pick-" + index
                visible: page.picking && parent.ready
                anchors { right: timeText.left; rightMargin: 10; verticalCenter: parent.verticalCenter }
                text: page.pickedHas(parent.path) ? "☑" : "☐"
                opacity: (parent.facts || {}).converting ? 0.35 : 1
                Accessible.name: ((parent.facts || {}).converting ? "正在转换，转完再选：" : "选择") + parent.title
                color: win.pal.accent
                font.pixelSize: 15
            }
            Rectangle { width: parent.width - 32; x: 16; height: 1; color: win.pal.line }
            Column {
                anchors { left: parent.left; right: timeText.left; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 12 }
                spacing: 2
                Text { objectName: "lib-row-title-" + index; width: parent.width; elide: Text.ElideRight; text: ready ? title : "正在读…"; color: ready ? win.pal.text : win.pal.muted; font.pixelSize: 14 }
                Text { width: parent.width; elide: Text.ElideRight; text: summary + (byline !== "" ? " · " + byline : ""); color: win.pal.secondary; font.pixelSize: 12 }
            }
            Text {
                objectName: "lib-row-cards"
                visible: text !== ""
                anchors { right: timeText.left; rightMargin: page.picking ? 34 : 12; verticalCenter: parent.verticalCenter }
                text: parent.cardKey !== "" ? ((win.cardChipsByKey || {})[parent.cardKey] || "") : ""
                color: win.pal.secondary
                font.pixelSize: 12
            }
            Text {
                id: timeText
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                text: time
                color: win.pal.secondary
                font.pixelSize: 12
            }
        }
    }

    Text { objectName: "materials-unreadable"; visible: (page.view.unreadable || "") !== ""; text: page.view.unreadable || ""; color: win.pal.muted; font.pixelSize: 12 }
    Pager { objectName: "lib-pages"; visible: page.showBody && !page.listView && pages >= 2; win: page.win; act: "lib-pages"; pages: page.view.pages || 0; current: page.view.page || 1 }
    Text { objectName: "materials-refreshing"; visible: win.materialsRefreshing; text: "正在刷新…"; color: win.pal.muted; font.pixelSize: 12 }
    Row {
        visible: page.loaded && (page.view.index_note || "") !== "" && !win.bodiesNoteHidden
        spacing: 8
        Text { anchors.verticalCenter: parent.verticalCenter; text: page.view.index_note || ""; color: win.pal.muted; font.pixelSize: 12 }
        Act { win: page.win; objectName: "bodies-note-hide"; text: "收起"; ghost: true }
    }
}
