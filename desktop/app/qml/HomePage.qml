import QtQuick

// 首页: the library's totals, what came in or was opened lately, and the
// subjects it holds most of.
Column {
    id: page
    objectName: "home-page"
    property var win
    readonly property var slot: win.slot("home")
    readonly property var view: slot.view || ({})
    spacing: 16
    Heading { win: page.win; title: "首页" }
    Text {
        objectName: "no-library"
        visible: win.libraryPath === "" && page.slot.state === "absent"
        text: "这台电脑上还没有库。到「设置」看库的位置。"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    LoadState { win: page.win; slot: page.slot; loadingText: "正在读首页…"; failurePrefix: "首页未加载："; retryId: "home-retry" }
    Row {
        objectName: "home-totals"
        visible: page.slot.state === "loaded"
        spacing: 12
        Repeater {
            model: page.view.totals ? [
                { label: "素材", n: page.view.totals.items, go: 3 },
                { label: "卡片", n: page.view.totals.cards, go: 5 },
                { label: "专题", n: page.view.totals.topics, go: 6 }] : []
            delegate: Rectangle {
                objectName: "home-total-" + index
                width: 150; height: 72; radius: 10
                color: win.pal.surface
                border.color: win.pal.line
                Accessible.name: modelData.label + " " + modelData.n
                Accessible.role: Accessible.Button
                activeFocusOnTab: true
                Keys.onReturnPressed: win.goTo(modelData.go)
                MouseArea { anchors.fill: parent; onClicked: win.goTo(modelData.go) }
                Column {
                    anchors.centerIn: parent
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: String(modelData.n); color: win.pal.text; font.pixelSize: 24; font.weight: Font.DemiBold }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: modelData.label; color: win.pal.secondary; font.pixelSize: 12 }
                }
            }
        }
    }
    Text {
        visible: page.slot.state === "loaded" && (page.view.index || "") !== ""
        text: page.view.index || ""
        color: win.pal.secondary
        font.pixelSize: 13
    }
    Text {
        objectName: "home-empty"
        visible: page.slot.state === "loaded" && !!page.view.totals && page.view.totals.items === 0
        text: "库里还没有素材。到「导入」把文件拖进来。"
        color: win.pal.secondary
        font.pixelSize: 14
    }
    Text {
        visible: page.slot.state === "loaded" && (page.view.recent || []).length > 0
        text: "最近"
        color: win.pal.secondary
        font.pixelSize: 12
    }
    Rows { objectName: "home-recent"; win: page.win; rows: page.slot.state === "loaded" ? (page.view.recent || []) : []; openAct: "doc-open"; rowId: "recent" }
    Text {
        visible: page.slot.state === "loaded" && (page.view.interests || []).length > 0
        text: "常看的主题"
        color: win.pal.secondary
        font.pixelSize: 12
    }
    Rows { objectName: "home-interests"; win: page.win; rows: page.slot.state === "loaded" ? (page.view.interests || []) : []; rowId: "interest" }
}
