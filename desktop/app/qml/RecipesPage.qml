import QtQuick
import QtQuick.Controls

// 编排: the user's own recipes and the built-in ones, in two tabs.
Column {
    id: page
    objectName: "recipes-page"
    property var win
    readonly property var slot: win.slot("recipes")
    readonly property var view: slot.view || ({})
    readonly property bool loaded: slot.state === "loaded"
    readonly property var list: (page.loaded ? (win.recipesTab === 0 ? page.view.mine : page.view.builtin) : []) || []
    spacing: 8
    Text { text: "编排"; color: win.pal.text; font.pixelSize: 24; font.weight: Font.DemiBold }
    Row {
        spacing: 4
        TabButton {
            objectName: "recipe-tab-mine"
            text: page.loaded ? page.view.mine_label : "我的"
            checked: win.recipesTab === 0
            Accessible.name: text
            onClicked: win.act("recipe-tab-mine", "")
        }
        TabButton {
            objectName: "recipe-tab-builtin"
            text: page.loaded ? page.view.builtin_label : "内置"
            checked: win.recipesTab === 1
            Accessible.name: text
            onClicked: win.act("recipe-tab-builtin", "")
        }
    }
    Row {
        visible: win.recipesTab === 0
        spacing: 16
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 680)
            wrapMode: Text.Wrap
            text: "把几步加工串成一条，选好文件一次跑完。"
            color: win.pal.secondary
            font.pixelSize: 13
        }
        Act { win: page.win; objectName: "recipe-new"; text: "＋ 新建" }
    }
    Rectangle {
        objectName: "recipe-chooser"
        visible: win.recipesTab === 0 && win.recipesSide >= 1
        width: parent.width; height: chooser.implicitHeight + 24
        radius: 10
        color: win.pal.surface
        border.color: win.pal.line
        Column {
            id: chooser
            x: 12; y: 12
            spacing: 8
            Row {
                spacing: 12
                Text { anchors.verticalCenter: parent.verticalCenter; text: "新建编排"; color: win.pal.text; font.pixelSize: 14 }
                Act { win: page.win; objectName: "recipe-pick-shut"; text: "收起"; ghost: true }
            }
            Row {
                spacing: 8
                Act { win: page.win; objectName: "recipe-pick-ask"; text: "一句话让 AI 写" }
                Act { win: page.win; objectName: "recipe-pick-blank"; text: "从空白开始" }
            }
            // The AI-written recipe: one sentence, its estimate, then the yes.
            Column {
                visible: win.recipesSide === 2
                spacing: 6
                TextArea {
                    id: askText
                    objectName: "recipe-ask-text"
                    width: 560; height: 64
                    wrapMode: TextEdit.Wrap
                    placeholderText: "一句话说说这条编排做什么，最多 300 字"
                    enabled: !win.recipeAssist.busy
                    Accessible.name: "让 AI 写编排"
                }
                Row {
                    spacing: 8
                    Act { win: page.win; objectName: "recipe-ask"; text: win.recipeAssist.busy_text || "估一下要多少点"; arg: askText.text; enabled: !win.recipeAssist.busy }
                    Text { visible: (win.recipeAssist.error || "") !== ""; anchors.verticalCenter: parent.verticalCenter; objectName: "recipe-ask-error"; text: win.recipeAssist.error || ""; color: win.pal.danger; font.pixelSize: 12 }
                }
                // The estimate asks in the window's dialog chain.
            }
        }
    }
    Rectangle {
        visible: !!win.recipeEditor && win.recipeEditor.where === "new"
        width: parent.width; height: visible ? newEditor.implicitHeight + 24 : 0
        radius: 10
        color: win.pal.surface
        border.color: win.pal.line
        Loader {
            id: newEditor
            x: 12; y: 12
            width: parent.width - 24
            active: !!win.recipeEditor && win.recipeEditor.where === "new"
            sourceComponent: RecipeEditor { win: page.win; width: newEditor.width }
        }
    }
    Text { objectName: "loading"; visible: page.slot.state === "loading" || page.slot.state === "absent"; text: "正在读…"; color: win.pal.secondary; font.pixelSize: 14 }
    Row {
        visible: page.slot.state === "failed"
        spacing: 12
        Text { anchors.verticalCenter: parent.verticalCenter; text: page.slot.error || ""; color: win.pal.danger; font.pixelSize: 14 }
        Act { win: page.win; objectName: "recipes-retry"; text: "重试" }
    }
    Text {
        objectName: "recipes-empty"
        visible: page.loaded && page.list.length === 0
        text: win.recipesTab === 0 ? "还没有自己的编排。点「＋ 新建」，或到「内置」改一份。" : "没有内置的编排。"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    Column {
        objectName: "recipes-list"
        visible: page.loaded && page.list.length > 0
        width: parent.width
        spacing: 10
        Repeater {
            // By position, so an editor open in a card keeps its inputs
            // while the cards are redrawn.
            model: win.recipeCards.length
            delegate: RecipeCard { win: page.win; c: win.recipeCards[index] || ({}); width: page.width }
        }
    }
}
