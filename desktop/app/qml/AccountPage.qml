import QtQuick
import QtQuick.Controls

// 账号中心: who is signed in and the credit left, where the library is,
// what the account brings (cloud backup, the cloud engine, the local
// engine), the library's processing policy, and signing out.
Column {
    id: page
    objectName: "account-page"
    property var win
    readonly property var account: win.slot("account")
    readonly property var view: account.view || ({})
    readonly property bool hasRecord: view.record === true
    readonly property var eng: win.accountEngines || ({})
    readonly property string creditState: account.state === "loading" ? "正在取…" : account.state === "failed" ? "没取到" : "网页版查看"
    spacing: 20
    Heading { win: page.win; title: "账号中心" }
    Row {
        objectName: "account-error"
        visible: page.account.state === "failed"
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: (page.account.error || "") === "" ? "账号没取到" : "账号信息取不到：" + page.account.error
            color: win.pal.danger
            font.pixelSize: 12
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 640)
        }
        Act { win: page.win; objectName: "account-retry"; text: "重试" }
    }
    // The identity card.
    Rectangle {
        objectName: "account-identity"
        width: Math.min(parent.width, 960)
        height: idCol.implicitHeight + 48
        radius: 14
        color: win.pal.surface
        border.color: win.pal.line
        Column {
            id: idCol
            x: 24; y: 24
            width: parent.width - 48
            spacing: 14
            Row {
                width: parent.width
                spacing: 18
                Rectangle {
                    objectName: "account-avatar"
                    width: 64; height: 64; radius: 32
                    color: win.pal.accentTint
                    Text {
                        anchors.centerIn: parent
                        text: page.view.avatar || "?"
                        color: win.pal.accent2
                        font.pixelSize: 27
                        font.weight: Font.DemiBold
                    }
                }
                Column {
                    width: parent.width - 64 - credit.width - 36
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text {
                        objectName: "account-name"
                        width: parent.width
                        elide: Text.ElideRight
                        text: page.hasRecord ? page.view.title : page.account.state === "loading" ? "正在取账号…" : "账号没取到"
                        color: win.pal.text
                        font.pixelSize: 18
                        font.weight: Font.Bold
                    }
                    Text {
                        objectName: "account-email"
                        visible: page.hasRecord
                        width: parent.width
                        elide: Text.ElideRight
                        text: page.view.email_line || ""
                        color: win.pal.muted
                        font.pixelSize: 12
                    }
                }
                Column {
                    id: credit
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "account-points"
                        anchors.right: parent.right
                        text: page.view.available || page.creditState
                        color: page.view.available ? win.pal.accent2 : win.pal.muted
                        font.pixelSize: page.view.available ? 28 : 12
                        font.weight: page.view.available ? Font.Bold : Font.Normal
                    }
                    Text { anchors.right: parent.right; text: "可用点数"; color: win.pal.muted; font.pixelSize: 12 }
                }
            }
            Row {
                visible: win.libraryPath !== ""
                spacing: 8
                Text { objectName: "account-library"; anchors.verticalCenter: parent.verticalCenter; text: "库：" + win.libraryPath; color: win.pal.muted; font.pixelSize: 12; elide: Text.ElideMiddle; width: Math.min(implicitWidth, 700) }
                Text {
                    objectName: "acct-open"
                    text: "打开 →"
                    color: win.pal.accent2
                    font.pixelSize: 13
                    activeFocusOnTab: true
                    Accessible.name: "打开库的文件夹"
                    Accessible.role: Accessible.Link
                    Keys.onReturnPressed: win.act("acct-open", "")
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("acct-open", "") }
                }
            }
        }
    }
    // What the account brings.
    Flow {
        width: Math.min(parent.width, 960)
        spacing: 14
        Repeater {
            model: [
                { id: "acct-card-backup", icon: "☁", title: "云备份", sub: "库自动备份到云端", current: false },
                { id: "acct-card-cloud", icon: "✦", title: "云端引擎", sub: "AI 识别、转录、翻译走云端", current: page.eng.cloudCurrent === true },
                { id: "acct-card-local", icon: "▣", title: "本地引擎", sub: "接上kestrel，在这台电脑上处理", current: page.eng.localCurrent === true }]
            delegate: Rectangle {
                objectName: modelData.id
                width: (Math.min(page.width, 960) - 28) / 3
                height: 170
                radius: 12
                color: win.pal.surface
                border.color: modelData.current ? win.pal.accent : win.pal.line
                Column {
                    x: 18; y: 18
                    width: parent.width - 36
                    spacing: 6
                    Row {
                        spacing: 8
                        Text { text: modelData.icon; color: win.pal.accent; font.pixelSize: 18 }
                        Text { text: modelData.title; color: win.pal.text; font.pixelSize: 14; font.weight: Font.DemiBold }
                        Text { visible: modelData.current; text: "正在用"; color: win.pal.accent2; font.pixelSize: 11 }
                    }
                    Text { width: parent.width; text: modelData.sub; color: win.pal.muted; font.pixelSize: 12; elide: Text.ElideRight }
                    // Cloud backup.
                    Repeater {
                        model: index === 0 && win.slot("backup").state === "loaded" ? win.objectLines(win.slot("backup").view).slice(0, 4) : []
                        delegate: Text { width: parent.width; elide: Text.ElideRight; text: modelData[0] + "：" + modelData[1]; color: win.pal.text; font.pixelSize: 12 }
                    }
                    Row {
                        visible: index === 0 && win.slot("backup").state !== "loaded"
                        spacing: 8
                        Text { text: win.slot("backup").state === "failed" ? "没取到" : "正在取…"; color: win.pal.muted; font.pixelSize: 12 }
                        Text {
                            objectName: "acct-backup-retry"
                            visible: win.slot("backup").state === "failed"
                            text: "重试"
                            color: win.pal.accent2
                            font.pixelSize: 13
                            Accessible.name: "重试"
                            Accessible.role: Accessible.Button
                            MouseArea { anchors.fill: parent; onClicked: win.act("acct-backup-retry", "") }
                        }
                    }
                    // The cloud engine: the points left of the month's.
                    Text {
                        objectName: "account-cloud-points"
                        visible: index === 1
                        text: page.view.available ? "剩余 " + page.view.available + " / 共 " + page.view.total + " 点" : page.creditState
                        color: page.view.available ? win.pal.text : win.pal.muted
                        font.pixelSize: page.view.available ? 15 : 12
                    }
                    LevelBar {
                        objectName: "account-cloud-bar"
                        visible: index === 1 && !!page.view.bar
                        width: parent.width
                        win: page.win
                        bar: page.view.bar || ({})
                    }
                    Text { visible: index === 1 && !!page.view.available; text: "总点数＝本档每月额度＋加油包"; color: win.pal.muted; font.pixelSize: 11 }
                    Text { visible: index === 1 && !!page.view.resets_on; text: "下次重置：" + (page.view.resets_on || ""); color: win.pal.muted; font.pixelSize: 11 }
                    Text { objectName: "account-local-only"; visible: index === 1 && page.eng.localOnly === true; text: page.eng.localOnlyText || ""; color: win.pal.muted; font.pixelSize: 11 }
                    // The local engine.
                    Row {
                        visible: index === 2 && (page.eng.localText || "") !== ""
                        spacing: 6
                        readonly property color tone: page.eng.localTone === "ok" ? win.pal.success : page.eng.localTone === "danger" ? win.pal.danger
                                                    : page.eng.localTone === "warn" ? win.pal.warning : win.pal.muted
                        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 7; height: 7; radius: 4; color: parent.tone }
                        Text { objectName: "account-local-status"; text: page.eng.localText || ""; color: parent.tone; font.pixelSize: 12 }
                    }
                }
            }
        }
    }
    Section {
        objectName: "account-policy"
        width: Math.min(parent.width, 960)
        win: page.win
        title: "处理方式"
        slot: win.slot("policy")
        failurePrefix: "没读到库的处理方式："
        lines: win.slot("policy").view ? win.slot("policy").view.lines : []
        Act {
            win: page.win
            objectName: "policy-toggle"
            visible: win.slot("policy").state === "loaded"
            text: win.slot("policy").view && win.slot("policy").view.local_only ? "改成可以交给云端处理" : "改成只在这台电脑上处理"
        }
    }
    Rectangle { width: Math.min(parent.width, 960); height: 1; color: win.pal.line }
    Act { win: page.win; objectName: "acct-logout"; text: "退出登录" }
}
