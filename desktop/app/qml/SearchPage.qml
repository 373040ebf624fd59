import QtQuick
import QtQuick.Controls

// 搜索: one box over the materials, the cards and the topics' chapters.
Column {
    id: page
    objectName: "search-page"
    property var win
    readonly property var slot: win ? win.slot("search") : ({})
    onWinChanged: box.takeFocus()
    readonly property var view: slot.view || ({})
    spacing: 16
    Heading { win: page.win; title: "搜索" }
    TextField {
        id: box
        objectName: "search-box"
        width: Math.min(parent.width, 640)
        placeholderText: "找素材、卡片和专题里的词"
        Accessible.name: "搜索"
        text: win.searchQuery
        onTextEdited: win.act("search-query", text)
        Connections {
            target: page.win
            ignoreUnknownSignals: true
            function onSearchFocusChanged() { box.takeFocus() }
        }
        function takeFocus() { if (page.win && page.win.searchFocus) { forceActiveFocus(); page.win.act("search-focused", "") } }
    }
    Row {
        spacing: 4
        Repeater {
            model: ["素材", "卡片", "专题", "全部"]
            delegate: TabButton {
                objectName: "search-scope-" + index
                text: modelData
                checked: win.searchScope === index
                Accessible.name: "只搜" + modelData
                onClicked: win.act("search-scope", String(index))
            }
        }
    }
    // Saving the query under a name, for the Materials page's select.
    Row {
        spacing: 8
        visible: win.searchQuery.trim() !== "" || (win.savedView.saveStatus || "") !== ""
        Button {
            objectName: "search-save-open"
            visible: !win.savedView.saveBox && win.searchQuery.trim() !== ""
            text: "保存这次搜索"
            Accessible.name: "保存这次搜索"
            onClicked: { win.act("search-save-open", ""); saveName.text = win.searchQuery.trim(); saveName.forceActiveFocus() }
        }
        TextField {
            id: saveName
            objectName: "search-save-name"
            visible: !!win.savedView.saveBox
            width: 220
            placeholderText: "给这次搜索起个名字"
            Accessible.name: "保存的搜索的名字"
            Keys.onReturnPressed: saveOk.clicked()
            Keys.onEscapePressed: win.act("search-save-cancel", "")
            onTextEdited: win.act("search-save-name", "")
        }
        Button {
            id: saveOk
            objectName: "search-save"
            visible: !!win.savedView.saveBox
            text: "保存"
            Accessible.name: "保存"
            enabled: saveName.text.trim() !== "" && !win.savedView.saveBusy
            onClicked: win.act("search-save", saveName.text)
        }
        Button {
            objectName: "search-save-cancel"
            visible: !!win.savedView.saveBox
            text: "取消"
            Accessible.name: "不保存"
            onClicked: win.act("search-save-cancel", "")
        }
        Text {
            objectName: "search-save-status"
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== ""
            text: win.savedView.saveStatus || ""
            color: win.pal.secondary
            font.pixelSize: 12
        }
    }
    Text {
        objectName: "search-idle"
        visible: win.searchQuery === ""
        text: "输入要找的词。"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    LoadState { win: page.win; slot: win.searchQuery === "" ? ({ state: "absent" }) : page.slot; loadingText: "正在搜…"; failurePrefix: "没搜成："; retryId: "search-retry" }
    Text {
        objectName: "search-none"
        visible: win.searchQuery !== "" && page.slot.state === "loaded" && (page.view.items || []).length + (page.view.cards || []).length + (page.view.chapters || []).length === 0
        text: "没有找到「" + win.searchQuery + "」"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    SearchFound {
        win: page.win
        width: page.width
        // Nothing found anywhere says so once, above.
        visible: win.searchQuery !== "" && page.slot.state === "loaded" && (page.view.items || []).length + (page.view.cards || []).length + (page.view.chapters || []).length > 0
        view: visible ? page.view : ({})
    }
}
