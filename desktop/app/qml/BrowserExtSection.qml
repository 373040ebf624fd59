import QtQuick
import QtQuick.Controls

// 插件 in the Settings page: the browsers that save pages into the library
// through the web-clip service, and the extension for installing by hand.
Column {
    id: sec
    property var win
    objectName: "settings-browser"
    spacing: 14
    readonly property var v: win.browserView || ({})
    Section {
        objectName: "clip-paired"
        win: sec.win
        title: "连上的浏览器"
        Text {
            objectName: "clip-paired-loading"
            visible: sec.v.state === "loading"
            text: "正在读…"
            color: win.pal.secondary
            font.pixelSize: 13
        }
        Row {
            visible: sec.v.state === "failed"
            spacing: 8
            Text { objectName: "clip-paired-failed"; anchors.verticalCenter: parent.verticalCenter; text: "没读到连上的浏览器：" + (sec.v.failure || ""); color: win.pal.danger; font.pixelSize: 13 }
            Button { objectName: "clip-paired-retry"; text: "重试"; Accessible.name: "重新读连上的浏览器"; onClicked: win.act("clip-paired-retry", "") }
        }
        Text {
            objectName: "clip-paired-none"
            visible: sec.v.state === "loaded" && (sec.v.rows || []).length === 0
            width: parent.width
            wrapMode: Text.Wrap
            text: "还没有浏览器连上。装好插件后，在浏览器里点一下 varo 的图标就会连上。"
            color: win.pal.secondary
            font.pixelSize: 13
        }
        Repeater {
            model: sec.v.rows || []
            delegate: Row {
                spacing: 12
                Text { objectName: "clip-browser-" + index; width: 120; text: modelData.name; color: win.pal.text; font.pixelSize: 13; anchors.verticalCenter: parent.verticalCenter }
                Text { objectName: "clip-browser-state-" + index; width: 80; text: modelData.state; color: modelData.state === "已撤销" ? win.pal.secondary : win.pal.accent; font.pixelSize: 13; anchors.verticalCenter: parent.verticalCenter }
                Text { width: 200; text: modelData.detail; color: win.pal.secondary; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
                Button {
                    objectName: modelData.action + "-" + index
                    text: modelData.actionLabel
                    enabled: !sec.v.editBusy
                    Accessible.name: modelData.actionLabel + " " + modelData.name
                    onClicked: win.act(modelData.action, modelData.id)
                }
            }
        }
        Text {
            objectName: "clip-paired-notice"
            visible: text !== ""
            text: sec.v.notice || ""
            color: win.pal.text
            font.pixelSize: 13
        }
    }
    Section {
        objectName: "clip-ext"
        win: sec.win
        title: "手动安装插件"
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "上不了浏览器的扩展商店时，可以让 varo 准备一份解压好的插件，再在浏览器的扩展页里加载它。"
            color: win.pal.secondary
            font.pixelSize: 13
        }
        Button {
            objectName: "clip-ext-pack"
            text: sec.v.pack === "preparing" ? "正在准备…" : "准备插件"
            enabled: sec.v.pack !== "preparing"
            Accessible.name: "准备插件"
            onClicked: win.act("clip-ext-pack", "")
        }
        Text {
            objectName: "clip-ext-failed"
            visible: sec.v.pack === "failed"
            width: parent.width
            wrapMode: Text.Wrap
            text: "没准备成：" + (sec.v.packFailure || "")
            color: win.pal.danger
            font.pixelSize: 13
        }
        Text {
            objectName: "clip-ext-hint"
            visible: text !== ""
            text: sec.v.packHint || ""
            color: win.pal.text
            font.pixelSize: 13
        }
        Text {
            objectName: "clip-ext-dir"
            visible: sec.v.pack === "ready"
            width: parent.width
            wrapMode: Text.WrapAnywhere
            text: "插件 " + (sec.v.packVersion || "") + " 放在：" + (sec.v.packDir || "")
            color: win.pal.text
            font.pixelSize: 13
        }
        Button {
            objectName: "clip-ext-steps"
            visible: sec.v.pack === "ready" || sec.v.pack === "failed"
            flat: true
            text: sec.v.stepsOpen ? "收起安装步骤" : "安装步骤"
            Accessible.name: text
            onClicked: win.act("clip-ext-steps", "")
        }
        Text {
            objectName: "clip-ext-step-list"
            visible: !!sec.v.stepsOpen
            width: parent.width
            wrapMode: Text.Wrap
            text: "1. 在浏览器地址栏打开 chrome://extensions（Edge 是 edge://extensions）。\n2. 打开右上角的「开发者模式」。\n3. 点「加载已解压的扩展程序」，选上面这个文件夹。"
            color: win.pal.text
            font.pixelSize: 13
        }
    }
}
