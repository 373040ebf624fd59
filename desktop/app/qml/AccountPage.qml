import QtQuick
import QtQuick.Controls

// 账号: who is signed in, the account's credit, backup, engine and the
// library's processing policy; signing out from here.
Column {
    id: page
    objectName: "account-page"
    property var win
    readonly property var account: win.slot("account")
    readonly property var view: account.view || ({})
    spacing: 16
    Heading { win: page.win; title: "账号" }
    Section {
        objectName: "account-info"
        win: page.win
        title: "登录的账号"
        slot: page.account
        failurePrefix: "账号未加载："
        lines: [["名字", page.view.name || ""], ["邮箱", page.view.email || ""], ["额度", page.view.credit || ""],
                ["配置", page.view.profile || ""], ["库", page.view.vault || "（这台电脑上还没有库）"]]
        Act { win: page.win; objectName: "sign-out"; text: "退出登录"; ghost: true }
    }
    Section {
        objectName: "account-backup"
        win: page.win
        title: "云备份"
        slot: win.slot("backup")
        failurePrefix: "没读到备份状态："
        lines: win.slot("backup").view ? win.objectLines(win.slot("backup").view) : []
    }
    Section {
        objectName: "account-engine"
        win: page.win
        title: "本地引擎"
        slot: win.slot("engine")
        failurePrefix: "没读到引擎状态："
        lines: win.slot("engine").view ? win.slot("engine").view.lines : []
    }
    Section {
        objectName: "account-policy"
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
    Section {
        objectName: "account-caps"
        win: page.win
        title: "知识库能力"
        slot: win.slot("caps")
        failurePrefix: "没读到知识库能力："
        lines: win.slot("caps").view ? win.objectLines(win.slot("caps").view) : []
    }
}
