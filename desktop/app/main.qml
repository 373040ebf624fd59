import QtQuick
import QtQuick.Controls
import QtQuick.Window
import "qml"

// The main window: the sign-in gate until the account is settled, then the
// shell frame: the navigation rail, the page area with its banners, the
// activity drawer, the notice and at most one dialog. Everything it shows
// comes from the program's Shell; every click goes back to it as an action.
Window {
    id: root
    title: "varo"
    visible: false
    color: pal.window

    property bool dark: false
    Palette { id: palObj; dark: root.dark }
    readonly property alias pal: palObj
    // The controls draw with the same colours, light or dark.
    palette.window: pal.window
    palette.windowText: pal.text
    palette.base: pal.surface
    palette.text: pal.text
    palette.button: pal.sunken
    palette.buttonText: pal.text
    palette.placeholderText: pal.muted
    palette.highlight: pal.accent
    palette.highlightedText: "#FFFFFF"
    palette.mid: pal.line
    // checking | failed | signedOut | signedIn
    property string phase: "checking"
    property string message: ""
    property bool safeMode: false
    property int waitingFiles: 0
    signal retryRequested()
    signal leaveSafeModeRequested()

    // ---- the shell frame ----
    property int page: 1
    property var pageTitles: []
    property var navRows: []
    property var loads: ({})
    property var banners: []
    property var importRows: []
    property int importPending: 0
    property int importFinished: 0
    property string importSaveError: ""
    property string importAlready: ""
    property var importView: ({})
    property string accountTip: "?"
    property string accountInitial: "?"
    property string libraryPath: ""
    property string version: ""
    property string appearance: "system"
    property real pageScroll: 0
    // Search.
    property string searchQuery: ""
    property int searchScope: 3
    property bool searchFocus: false
    // Topics and Recipes.
    property int topicsTileWidth: 328
    property string topicsFilter: ""
    property string materialsFilter: ""
    // The Materials page: its view, sort and grouping, the list model.
    property int materialsView: 0
    property var materialsArrangeMenu: []
    property string arrangeLabel: "排列"
    property int arrangeWidth: 120
    property int materialsKind: -1
    property bool materialsFilterEmpty: true
    property bool materialsRefreshing: false
    property bool bodiesNoteHidden: false
    property int materialsTileWidth: 288
    property var materialsFolded: []
    property var materialsModel: null
    // Pick mode, the item and folder menus and the operations dialog.
    property var pickView: ({})
    property var itemMenu: []
    property var folderMenu: []
    property var opsDialog: ({})
    property var reconvertDialog: ({})
    property var feederRemoval: ({})
    property var originalsRow: ({})
    property var cardChips: ({})
    property var cardChipsByKey: ({})
    property var aboutView: ({})
    property var prefsAssist: ({})
    property var loginView: ({})
    property var exportPlace: ({})
    property var placeRows: ({})
    property var jobStrip: ({})
    property var docJob: ({})
    property var cardsPick: ({})
    property var topicsPick: ({})
    property string findTip: "在本篇中查找"
    // The Document page: its reader, its right column and back link.
    property var documentModel: null
    property var docAside: ({})
    // 取回 for the open document: shown when the cloud kept a result for it.
    property var docPickup: ({})
    property var docBiblio: ({})
    property var docActions: ({})
    property var docPath: ({})
    property bool docAllSelected: false
    // The open document's export: whether one is running.
    property var docExport: ({})
    property bool docRailUnfolded: false
    property bool docAsideShown: true
    property string docBack: "素材"
    property bool docSourceView: false
    property bool docCompare: false  // 对照原件
    property var docPages: ({})
    // A version made of the document shown in its place, and the body's file.
    property bool docVersion: false
    property string docVersionBody: ""
    property var aiPanel: ({})
    // The Topic page's guards and the progress of its update.
    property var topicActions: ({})
    property var cardsOrder: ({})
    property var topicReading: ({})
    property var topicsOrder: ({})
    property string cardsTotal: ""
    // The card detail of the Cards page.
    property bool cardOpen: false
    property string cardBack: "‹ 卡片"
    property string cardTitle: ""
    property var cardDetail: ({})
    property var cardsEmpty: ({})
    signal findOpenRequested()
    // On the Document page the find bar searches the open material.
    onFindQueryChanged: (text) => { if (page === 4 && documentModel) documentModel.findSet(text) }
    onFindStepRequested: (forward) => { if (page === 4 && documentModel) documentModel.findStep(forward) }
    onFindCloseRequested: { if (documentModel) documentModel.findClear() }
    function docFindStep(forward) { if (documentModel) documentModel.findStep(forward) }
    // The Settings page.
    property int settingsSection: 0
    property bool stayInMenubar: true
    property var engineSection: ({})
    property var accountEngines: ({})
    property var prefsView: ({})
    property bool settingsKeysOpen: false
    property var shortcutGroups: undefined
    property string placeNotice: ""
    property var savedView: ({})
    property var backupView: ({})
    property var migrateView: ({})
    property var browserView: ({})
    property bool placeBusy: false
    property string cardsFilter: ""
    property string topicsEmptyHint: ""
    property bool topicsEmptyRetry: false
    property var foldedGroups: []
    property int recipesTab: 0
    property int recipesSide: 0
    property var recipeCards: []
    property var recipeEditor: null
    property var listSlot: null
    property string listHint: ""
    property var recipeAssist: ({})
    property var citeView: ({})
    property var citeSection: null
    property var citeCopy: null
    // A path the probe hands the next open dialog (tests only).
    property string probePick: ""
    // The activity chip and drawer.
    property bool activityOpen: false
    property string activityChip: "任务"
    property int activityCount: 0
    property var activitySections: []
    property string activityFocus: ""
    // The reader keeps to the end of its text after the End key.
    property bool readerFollowEnd: false
    // The Materials row the list keys have marked.
    property string materialsMark: ""
    property real activityScroll: 0
    // The one dialog of the chain, or null.
    property var dialog: null
    // Focus follows the dialog: into its first input when it opens (or onto
    // the root, so that its keys reach the Shell), and back to where it was
    // when it closes.
    property var focusBeforeDialog: null
    property string dialogShownKind: ""
    onDialogChanged: {
        var kind = dialog ? (dialog.kind || "dialog") : ""
        if (kind === dialogShownKind) return
        var opening = dialogShownKind === ""
        dialogShownKind = kind
        if (kind !== "") {
            if (opening) focusBeforeDialog = activeFocusItem
            Qt.callLater(root.focusIntoDialog)
            return
        }
        var back = focusBeforeDialog
        focusBeforeDialog = null
        if (back && back.visible) back.forceActiveFocus()
        else if (!activeFocusItem || !activeFocusItem.visible) shell.forceActiveFocus()
    }
    function focusIntoDialog() {
        if (!dialog) return
        var first = dialogFields.count > 0 ? dialogFields.itemAt(0) : null
        if (first && first.box) first.box.forceActiveFocus()
        else shell.forceActiveFocus()
    }
    // The transient notice ("" when none) and its action's label.
    property string notice: ""
    property string noticeAction: ""
    signal noticeActionRequested()
    signal navClicked(int page)
    signal act(string id, string arg)
    signal goToRequested(int page)
    signal goBackRequested()
    signal copyRequested(string text)
    // Frames drawn since the start, for the check that the window still
    // repaints while a run is in flight.
    property int frames: 0
    onFrameSwapped: frames++

    function slot(name) { return loads[name] || ({ state: "absent" }) }
    function goTo(p) { navClicked(p) }
    // A record's plain members as label and value lines.
    function objectLines(o) {
        var out = []
        for (var k in o) {
            var v = o[k]
            if (v === null || typeof v === "object") continue
            out.push([k, typeof v === "boolean" ? (v ? "是" : "否") : String(v)])
        }
        return out
    }

    // The find bar over the page's texts.
    property bool findOpen: false
    property string findCount: ""
    property int findText: -1
    property int findStart: -1
    property int findLength: 0
    readonly property var findTexts: {
        var t = [pageTitles.length > page ? pageTitles[page] : ""]
        var names = ["search", "home", "", "materials", "document", "cards", "topics", "topic", "recipes", "", "account"]
        var v = slot(names[page]).view || {}
        var lists = [v.rows, v.recent, v.items, v.cards, v.chapters, v.mine, v.builtin]
        for (var i = 0; i < lists.length; ++i)
            if (lists[i]) for (var j = 0; j < lists[i].length; ++j) t.push(lists[i][j].title)
        if (v.groups) for (var g = 0; g < v.groups.length; ++g)
            if (v.groups[g].members) for (var m = 0; m < v.groups[g].members.length; ++m) t.push(v.groups[g].members[m].title)
        if (page === 2) for (var k = 0; k < importRows.length; ++k) t.push(importRows[k].title)
        return t
    }
    signal findQueryChanged(string text)
    signal findCloseRequested()
    signal findStepRequested(bool forward)
    // A newly opened bar may start with the Search page's one-word query.
    function focusFind(prefill) {
        if (prefill) findField.text = prefill
        findField.forceActiveFocus()
        findField.selectAll()
    }
    signal materialsFilterFocusRequested()

    readonly property color textColor: dark ? "#EDEAE4" : "#1E1A12"
    readonly property color mutedColor: dark ? "#A49E94" : "#6B6459"

    Item {
        id: shell
        objectName: "shell"
        visible: root.phase === "signedIn"
        anchors.fill: parent
        focus: true

        // Files dropped anywhere on the window go to the Import page's queue.
        DropArea {
            objectName: "window-drop"
            anchors.fill: parent
            onDropped: function (d) {
                var list = []
                for (var i = 0; i < d.urls.length; ++i) list.push(d.urls[i].toString())
                if (list.length > 0) root.act("import-drop", list.join("\n"))
                d.acceptProposedAction()
            }
        }

        Rail { id: rail; win: root; anchors { left: parent.left; top: parent.top; bottom: parent.bottom } }

        Flickable {
            id: main
            objectName: "main"
            anchors { left: rail.right; right: parent.right; top: parent.top; bottom: strip.top }
            readonly property bool selfScroll: root.page === 2 || root.page === 4 || root.page === 7 || (root.page === 3 && root.materialsView === 1) || (root.page === 5 && root.cardOpen)
            contentHeight: selfScroll ? height : content.implicitHeight + 56
            interactive: !selfScroll
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: main.selfScroll ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded }
            onMovementEnded: root.act("page-scroll", String(contentY))
            Connections {
                target: root
                function onPageScrollChanged() { main.contentY = root.pageScroll }
                function onPageChanged() { main.contentY = root.pageScroll }
                // The shortcut view opens at the top; closing it goes back to where the page was.
                function onSettingsKeysOpenChanged() { main.contentY = root.pageScroll }
            }
            Column {
                id: content
                x: Math.max(36, (main.width - width) / 2)
                y: 28
                width: Math.min(main.width - 72, 1200)
                height: main.selfScroll ? main.height - 56 : implicitHeight
                spacing: 16
                // A click on empty space of the page leaves no box focused: the
                // root takes the keys again (a box or button clicked keeps them).
                TapHandler {
                    onTapped: if (root.activeFocusItem !== shell && !root.dialog) shell.forceActiveFocus()
                }
                Row {
                    objectName: "find-bar"
                    visible: root.findOpen
                    spacing: 8
                    TextField {
                        id: findField
                        objectName: "find-field"
                        width: 260
                        // In a document it searches that document's text.
                        placeholderText: root.page === 4 || root.page === 7 ? "在本篇中查找" : "在这一页里找"
                        Accessible.name: placeholderText
                        onTextChanged: root.findQueryChanged(text)
                        Keys.onEscapePressed: root.findCloseRequested()
                        Keys.onReturnPressed: (event) => root.findStepRequested(!(event.modifiers & Qt.ShiftModifier))
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "find-count"
                        text: root.page === 4 && root.documentModel ? root.documentModel.findCount
                              : root.findCount + (root.findText >= 0 && root.findText < root.findTexts.length ? "  " + root.findTexts[root.findText] : "")
                        color: root.pal.secondary
                        font.pixelSize: 13
                    }
                    Button { text: "上一处"; Accessible.name: text; onClicked: root.findStepRequested(false) }
                    Button { text: "下一处"; Accessible.name: text; onClicked: root.findStepRequested(true) }
                    Button { text: "关闭"; Accessible.name: "关上查找"; onClicked: root.findCloseRequested() }
                }
                Repeater {
                    model: root.banners
                    delegate: Rectangle {
                        objectName: modelData.id
                        width: content.width
                        height: bannerRow.implicitHeight + 12
                        radius: 8
                        color: root.pal.sunken
                        Rectangle { width: 2; height: parent.height; color: root.pal.accent }
                        Row {
                            id: bannerRow
                            x: 12; y: 6
                            spacing: 12
                            Text { objectName: modelData.id + "-text"; anchors.verticalCenter: parent.verticalCenter; text: modelData.text; color: root.pal.text; font.pixelSize: 13 }
                            Repeater {
                                model: modelData.actions
                                delegate: Text {
                                    objectName: modelData.id
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.label
                                    color: root.pal.accent2
                                    font.pixelSize: 13
                                    Accessible.name: modelData.label
                                    Accessible.role: Accessible.Button
                                    activeFocusOnTab: true
                                    Keys.onReturnPressed: root.act(modelData.id, "")
                                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                                    MouseArea { anchors.fill: parent; onClicked: root.act(modelData.id, "") }
                                }
                            }
                            Act {
                                visible: !!modelData.close
                                win: root
                                objectName: modelData.close ? modelData.close.id : ""
                                text: modelData.close ? (modelData.close.label || "✕") : ""
                                Accessible.name: modelData.close ? (modelData.close.label || "关上") : ""
                                ghost: true
                            }
                        }
                    }
                }
                Loader {
                    id: pageLoader
                    objectName: "page-slot"
                    width: content.width
                    height: main.selfScroll ? content.height - y : (item ? item.implicitHeight : 0)
                    // The page gets the window before it binds anything.
                    readonly property var pages: ["qml/SearchPage.qml", "qml/HomePage.qml", "qml/ImportPage.qml",
                        "qml/MaterialsPage.qml", "qml/DocumentPage.qml", "qml/CardsPage.qml", "qml/TopicsPage.qml",
                        "qml/TopicPage.qml", "qml/RecipesPage.qml", "qml/SettingsPage.qml", "qml/AccountPage.qml"]
                    function show() { setSource(pages[root.page], { "win": root }) }
                    Component.onCompleted: show()
                    Connections { target: root; function onPageChanged() { pageLoader.show() } }
                }
            }
        }

        // The jobs strip under the page: the list page's batch, make or synthesis.
        JobStrip {
            id: strip
            win: root
            anchors { left: rail.right; right: parent.right; bottom: parent.bottom }
        }

        ActivityDrawer {
            visible: root.page === 2 && root.activityOpen
            win: root
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        }
        // Converting a material again, from whichever page asked for it.
        ReconvertDialog { win: root }
    }
    // The Feeder's removal question, under the notice and the dialog.
    FeederRemoval { win: root; z: 8 }

    // The notice's shadow, just below its card.
    Rectangle {
        visible: root.notice !== ""
        z: 9
        x: noticeCard.x - 1; y: noticeCard.y + 2
        width: noticeCard.width + 2; height: noticeCard.height + 2
        radius: 11
        color: Qt.rgba(0, 0, 0, 0.10)
    }
    Rectangle {
        id: noticeCard
        objectName: "notice"
        visible: root.notice !== ""
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 16 }
        z: 10
        width: Math.min(noticeRow.implicitWidth + 32, 560)
        height: noticeRow.implicitHeight + 16
        radius: 10
        color: root.pal.surface
        border.color: root.pal.line
        Row {
            id: noticeRow
            anchors.centerIn: parent
            spacing: 12
            Text {
                objectName: "notice-text"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 480)
                elide: Text.ElideRight
                text: root.notice
                color: root.pal.text
                font.pixelSize: 13
            }
            Button {
                objectName: "toast-act"
                visible: root.noticeAction !== ""
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                text: root.noticeAction
                Accessible.name: text
                onClicked: root.noticeActionRequested()
            }
        }
    }

    // The dialog overlay: one card, drawn over everything else.
    Rectangle {
        objectName: "dialog-overlay"
        // The AI panel is drawn by the Document page in its place of the chain.
        visible: !!root.dialog && root.dialog.kind !== "ai"
        anchors.fill: parent
        z: 20
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        Rectangle {
            objectName: root.dialog ? root.dialog.kind + "-dialog" : ""
            anchors.centerIn: parent
            width: Math.min(parent.width - 64, 420)
            height: dialogColumn.implicitHeight + 40
            radius: 12
            color: root.pal.window
            border.color: root.pal.line
            Column {
                id: dialogColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
                spacing: 14
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.dialog ? root.dialog.title : ""
                    color: root.pal.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                // The user's own sentence, quoted above what it costs.
                Rectangle {
                    visible: !!(root.dialog && root.dialog.quote)
                    width: parent.width
                    height: visible ? quoteText.implicitHeight + 16 : 0
                    radius: 6
                    color: root.pal.sunken
                    Text {
                        id: quoteText
                        objectName: "dialog-quote"
                        x: 8; y: 8
                        width: parent.width - 16
                        wrapMode: Text.Wrap
                        text: root.dialog && root.dialog.quote ? root.dialog.quote : ""
                        color: root.pal.text
                        font.pixelSize: 12
                    }
                }
                Text {
                    objectName: "dialog-body"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.dialog ? root.dialog.body : ""
                    color: root.pal.text
                    font.pixelSize: 12
                }
                // A box of lines under the body (the steps that cost points), and a
                // note below it.
                Rectangle {
                    visible: !!(root.dialog && root.dialog.box)
                    width: parent.width
                    height: visible ? boxText.implicitHeight + 16 : 0
                    radius: 6
                    color: root.pal.sunken
                    Text {
                        id: boxText
                        objectName: "dialog-box"
                        x: 8; y: 8
                        width: parent.width - 16
                        wrapMode: Text.Wrap
                        text: root.dialog && root.dialog.box ? root.dialog.box : ""
                        color: root.pal.text
                        font.pixelSize: 12
                    }
                }
                Text {
                    objectName: "dialog-note"
                    visible: !!(root.dialog && root.dialog.note)
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.dialog && root.dialog.note ? root.dialog.note : ""
                    color: root.pal.secondary
                    font.pixelSize: 12
                }
                // Rows to choose from (the topic choice dialog's topics).
                Flickable {
                    objectName: "topic-choices"
                    visible: !!(root.dialog && root.dialog.choices && root.dialog.choices.length > 0)
                    width: parent.width
                    height: Math.min(choiceColumn.implicitHeight, 280)
                    contentHeight: choiceColumn.implicitHeight
                    clip: true
                    Column {
                        id: choiceColumn
                        width: parent.width
                        spacing: 4
                        Repeater {
                            model: root.dialog && root.dialog.choices ? root.dialog.choices : []
                            delegate: Act {
                                win: root
                                objectName: modelData.id
                                width: choiceColumn.width
                                text: modelData.label
                                highlighted: modelData.chosen
                            }
                        }
                    }
                }
                // Inputs of a dialog that asks for values: each keeps its text in
                // the Shell as it is typed.
                Repeater {
                    id: dialogFields
                    model: root.dialog && root.dialog.fields ? root.dialog.fields : []
                    delegate: Column {
                        width: dialogColumn.width
                        spacing: 4
                        readonly property Item box: fieldBox
                        Text { text: modelData.label; color: root.pal.secondary; font.pixelSize: 12 }
                        TextField {
                            id: fieldBox
                            objectName: modelData.id
                            width: parent.width
                            text: modelData.value
                            Accessible.name: modelData.label
                            onTextEdited: root.act(modelData.act || "recipe-form-input", index + "\n" + text)
                        }
                    }
                }
                Text {
                    objectName: "dialog-error"
                    visible: !!(root.dialog && root.dialog.error)
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.dialog && root.dialog.error ? root.dialog.error : ""
                    color: root.pal.danger
                    font.pixelSize: 12
                }
                Row {
                    spacing: 12
                    Act {
                        win: root
                        visible: !!(root.dialog && root.dialog.cancelId)
                        objectName: root.dialog && root.dialog.cancelId ? root.dialog.cancelId : "dialog-cancel"
                        text: root.dialog ? root.dialog.cancelLabel || "" : ""
                        enabled: !(root.dialog && root.dialog.cancelDisabled)
                        ghost: true
                    }
                    Act {
                        win: root
                        visible: !!(root.dialog && root.dialog.okId)
                        objectName: root.dialog && root.dialog.okId ? root.dialog.okId : "dialog-ok"
                        text: root.dialog ? root.dialog.okLabel || "" : ""
                        // A primary that waits for text in the first box follows it as typed.
                        enabled: !(root.dialog && root.dialog.okDisabled) &&
                                 !(root.dialog && root.dialog.okNeedsText &&
                                   !(dialogFields.count > 0 && dialogFields.itemAt(0) &&
                                     dialogFields.itemAt(0).box.text.trim() !== ""))
                        danger: !!(root.dialog && root.dialog.okDanger)
                        highlighted: true
                        ToolTip.visible: hovered && !!(root.dialog && root.dialog.okTip)
                        ToolTip.text: root.dialog && root.dialog.okTip ? root.dialog.okTip : ""
                    }
                }
            }
        }
    }

    // ---- the sign-in gate ----
    property var gateCard: ({})
    signal gateAction(string id)
    property var updateRow: ({})
    signal updateActRequested()
    GateView {
        anchors.fill: parent
        visible: root.phase !== "signedIn"
        card: root.gateCard
        pal: root.pal
        waitingFiles: root.waitingFiles
        onAction: (id) => root.gateAction(id)
    }
}
