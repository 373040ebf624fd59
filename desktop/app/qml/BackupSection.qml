import QtQuick
import QtQuick.Controls

// 云备份 in the Settings page: when this computer last backed up, the space
// used, the automatic-backup switch behind its confirmation, and a run
// started by hand with its progress and stop.
Section {
    id: sec
    objectName: "settings-backup"
    title: "云备份"
    slot: win.slot("backup")
    failurePrefix: "没读到备份状态："
    readonly property var b: win.backupView || ({})
    lines: {
        var out = []
        if (!b.hasStatus) return out
        out.push(["上次备份", b.lastOk || "这台电脑还没备份过"])
        if (b.usage) out.push(["用量", b.usage])
        out.push(["自动备份", b.auto === "on" ? "已开启，每 30 分钟一次" : b.auto === "off" ? "已关闭" : "不知道"])
        if (b.autoFailure) out.push(["自动备份没成", b.autoFailure + "（连续 " + b.autoFailures + " 次）"])
        return out
    }
    // 自动备份 as a two-way switch: a click asks first (开 also backs up at
    // once); it waits while the status is unread, unknown or changing.
    Row {
        objectName: "backup-auto-row"
        visible: !!sec.b.hasStatus
        spacing: 12
        readonly property bool known: sec.b.auto === "on" || sec.b.auto === "off"
        readonly property bool usable: known && !sec.b.autoBusy && !sec.b.ask
        Text { width: 120; anchors.verticalCenter: parent.verticalCenter; text: "自动备份"; color: win.pal.secondary; font.pixelSize: 13 }
        Segments {
            win: sec.win
            opacity: parent.usable ? 1 : 0.6
            Accessible.name: "自动备份"
            items: [["backup-on", "开", sec.b.auto === "on", parent.usable],
                    ["backup-off", "关", sec.b.auto !== "on", parent.usable]]
        }
    }
    Text {
        objectName: "backup-auto-unknown"
        visible: !!sec.b.hasStatus && sec.b.auto !== "on" && sec.b.auto !== "off"
        text: "暂时查不到账号上的设置，稍后再试"
        color: win.pal.secondary
        font.pixelSize: 13
    }
    Row {
        spacing: 8
        Button {
            objectName: "backup-now"
            visible: !sec.b.running
            text: sec.b.message ? "再试一次" : "现在备份"
            Accessible.name: text
            onClicked: win.act(sec.b.message ? "backup-retry" : "backup-now", "")
        }
        Button {
            objectName: "backup-stop"
            visible: !!sec.b.running
            enabled: !sec.b.stopRequested
            text: sec.b.stopRequested ? "正在停下…" : "停下这一趟"
            Accessible.name: text
            onClicked: win.act("backup-stop", "")
        }
        Button {
            objectName: "backup-delete"
            visible: !!sec.b.hasStatus
            enabled: !sec.b.ask && !sec.b.restore
            text: "删除云端备份"
            Accessible.name: text
            onClicked: win.act("backup-delete", "")
        }
    }
    Text {
        objectName: "backup-progress"
        visible: !!sec.b.running
        text: sec.b.progress || ""
        color: win.pal.secondary
        font.pixelSize: 13
    }
    Text {
        objectName: "backup-message"
        visible: text !== ""
        text: sec.b.message || sec.b.note || ""
        color: win.pal.text
        font.pixelSize: 13
    }
    Row {
        spacing: 8
        visible: !!sec.b.hasStatus && !sec.b.restore
        TextField {
            id: restoreDest
            objectName: "backup-restore-folder"
            width: 360
            placeholderText: "取回到的新文件夹（还不存在的）"
            Accessible.name: "取回到的新文件夹"
        }
        Button {
            objectName: "backup-restore"
            text: "取回备份…"
            enabled: !sec.b.ask
            Accessible.name: "取回云端的备份"
            onClicked: win.act("backup-restore", restoreDest.text)
        }
    }
    // The question before a switch, a delete or a restore, and the restore
    // under way or ended, are a dialog of the window's chain.
}
