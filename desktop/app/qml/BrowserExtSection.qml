import QtQuick
import QtQuick.Controls

// 插件 in the Settings page: whether the web-clip service runs (and a new
// port when its own is taken), the browsers that save pages into the
// library through it, and how to install the extension.
Column {
    id: sec
    property var win
    objectName: "settings-browser"
    spacing: 14
    readonly property var v: win.browserView || ({})
    function tone(t) {
        if (t === "success") return win.pal.success
        if (t === "warning") return win.pal.warning
        if (t === "error") return win.pal.danger
        if (t === "muted") return win.pal.muted
        return win.pal.secondary
    }

    Text {
        text: "在浏览器中把网页存入 varo 库的插件。"
        color: win.pal.muted
        font.pixelSize: 12
    }

    // The service card: its status row, and the port row when the port is taken.
    Section {
        objectName: "clip-service"
        win: sec.win
        Row {
            spacing: 10
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8; height: 8; radius: 4
                color: sec.tone(sec.v.statusTone)
            }
            Text {
                objectName: "clip-service-status"
                anchors.verticalCenter: parent.verticalCenter
                text: sec.v.status || ""
                color: win.pal.text
                font.pixelSize: 14
            }
            Button {
                objectName: "clip-service-start"
                visible: !!sec.v.startButton
                text: "启动"
                Accessible.name: "启动收藏服务"
                onClicked: win.act("clip-service-start", "")
            }
        }
        Rectangle { visible: !!sec.v.portRow; width: parent.width; height: 1; color: win.pal.line }
        Column {
            visible: !!sec.v.portRow
            width: parent.width
            spacing: 6
            Text { text: "换一个端口"; color: win.pal.text; font.pixelSize: 13 }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "换一个没被占的端口；插件下次连上时会自己用新的。"
                color: win.pal.muted
                font.pixelSize: 12
            }
            Row {
                spacing: 8
                TextField {
                    id: portInput
                    objectName: "clip-port-input"
                    width: 120
                    placeholderText: "比如 42043"
                    Accessible.name: "新的端口"
                    onTextEdited: win.act("clip-port-edit", "")
                    onAccepted: win.act("clip-port-go", text)
                }
                Button {
                    objectName: "clip-port-go"
                    text: "换这个端口"
                    Accessible.name: "换这个端口"
                    onClicked: win.act("clip-port-go", portInput.text)
                }
            }
            Text {
                objectName: "clip-port-invalid"
                visible: !!sec.v.portInvalid
                text: "填一个 1024 到 65535 之间的数。"
                color: win.pal.danger
                font.pixelSize: 12
            }
        }
    }

    Text {
        objectName: "clip-outcome"
        visible: text !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: sec.v.outcome || ""
        color: sec.tone(sec.v.outcomeTone)
        font.pixelSize: 12
    }

    Section {
        objectName: "clip-paired"
        win: sec.win
        title: "连上的浏览器"
        Text {
            objectName: "clip-paired-loading"
            visible: sec.v.state === "loading"
            text: "正在读…"
            color: win.pal.muted
            font.pixelSize: 13
        }
        Row {
            visible: sec.v.state === "failed"
            spacing: 8
            Text { objectName: "clip-paired-failed"; anchors.verticalCenter: parent.verticalCenter; text: sec.v.failed || ""; color: win.pal.danger; font.pixelSize: 13 }
            Button { objectName: "clip-paired-retry"; text: "重试"; Accessible.name: "重新读连上的浏览器"; onClicked: win.act("clip-paired-retry", "") }
        }
        Text {
            objectName: "clip-paired-none"
            visible: sec.v.state === "loaded" && (sec.v.rows || []).length === 0
            width: parent.width
            wrapMode: Text.Wrap
            text: sec.v.empty || ""
            color: win.pal.muted
            font.pixelSize: 13
        }
        Repeater {
            model: sec.v.state === "loaded" || sec.v.state === "loading" ? (sec.v.rows || []) : []
            delegate: Column {
                width: parent ? parent.width : 600
                spacing: 4
                Row {
                    spacing: 12
                    Text { objectName: "clip-browser-" + modelData.id; width: 100; text: modelData.name; color: win.pal.text; font.pixelSize: 14; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "clip-time-" + modelData.id
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.revoked ? "已撤销" : modelData.timeLine
                        color: win.pal.muted
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "clip-origin-" + modelData.id
                        visible: !modelData.revoked
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.detailsLabel
                        color: win.pal.accent2
                        font.pixelSize: 12
                        Accessible.name: modelData.detailsLabel + " " + modelData.name
                        Accessible.role: Accessible.Button
                        activeFocusOnTab: true
                        Keys.onReturnPressed: win.act("clip-origin-" + modelData.id, "")
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        MouseArea { anchors.fill: parent; onClicked: win.act("clip-origin-" + modelData.id, "") }
                    }
                    Button {
                        objectName: (modelData.revoked ? "clip-reconnect-" : "clip-revoke-") + modelData.id
                        text: modelData.revoked ? "重新连接" : "撤销"
                        enabled: !sec.v.editBusy
                        Accessible.name: text + " " + modelData.name
                        onClicked: win.act(objectName, "")
                    }
                }
                Text {
                    objectName: "clip-origin-line-" + modelData.id
                    visible: modelData.originLine !== ""
                    text: modelData.originLine
                    color: win.pal.muted
                    font.pixelSize: 12
                }
            }
        }
    }

    Section {
        objectName: "clip-ext"
        win: sec.win
        title: "安装插件"
        Repeater {
            model: sec.v.stores || []
            delegate: Row {
                spacing: 12
                Column {
                    width: 360
                    Text { text: modelData.title; color: win.pal.text; font.pixelSize: 13 }
                    Text { text: "从商店安装，装好后会自己连上 varo。"; color: win.pal.muted; font.pixelSize: 12 }
                }
                Button {
                    objectName: modelData.id
                    anchors.verticalCenter: parent.verticalCenter
                    text: "从商店安装"
                    Accessible.name: "从商店安装 " + modelData.title
                    onClicked: win.act(modelData.id, "")
                }
            }
        }
        Text {
            objectName: "clip-ext-manual"
            text: (sec.v.manualOpen ? "▾ " : "▸ ") + "不能访问商店时：手动安装"
            color: win.pal.accent2
            font.pixelSize: 13
            Accessible.name: "不能访问商店时：手动安装"
            Accessible.role: Accessible.Button
            activeFocusOnTab: true
            Keys.onReturnPressed: win.act("clip-ext-manual", "")
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            MouseArea { anchors.fill: parent; onClicked: win.act("clip-ext-manual", "") }
        }
        Column {
            visible: !!sec.v.manualOpen
            width: parent.width
            spacing: 6
            Row {
                spacing: 12
                Column {
                    width: 360
                    Text { text: "插件文件夹"; color: win.pal.text; font.pixelSize: 13 }
                    Text { text: "插件放在 varo 管的一个文件夹里，别挪走它。"; color: win.pal.muted; font.pixelSize: 12 }
                }
                Button {
                    objectName: "clip-ext-pack"
                    anchors.verticalCenter: parent.verticalCenter
                    text: sec.v.packLabel || "准备插件"
                    enabled: sec.v.packEnabled !== false
                    Accessible.name: text
                    onClicked: win.act("clip-ext-pack", "")
                }
            }
            Text {
                objectName: "clip-ext-line"
                visible: text !== ""
                width: parent.width
                wrapMode: Text.Wrap
                text: sec.v.packLine || ""
                color: sec.tone(sec.v.packLineTone)
                font.pixelSize: 12
            }
            Text { text: "Chrome / Edge"; color: win.pal.text; font.pixelSize: 13 }
            Text {
                objectName: "clip-ext-step-1"
                width: parent.width
                wrapMode: Text.Wrap
                text: "1. 在地址栏输入 chrome://extensions（Edge 是 edge://extensions）打开扩展页，打开「开发者模式」。"
                color: win.pal.muted
                font.pixelSize: 12
            }
            Text {
                objectName: "clip-ext-step-2"
                width: parent.width
                wrapMode: Text.Wrap
                text: "2. 点「加载未打包的扩展程序」（Edge 是「加载解压缩的扩展」），选这个文件夹。"
                color: win.pal.muted
                font.pixelSize: 12
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "装好后插件会自己连上 varo，点工具栏上的 varo 图标就能收藏。"
                color: win.pal.muted
                font.pixelSize: 12
            }
        }
    }
}
