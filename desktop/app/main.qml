import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The main window: the shell frame's root, showing the sign-in gate until
// the account is settled.
Window {
    id: root
    title: "varo"
    visible: false
    color: dark ? "#17161A" : "#F5F2EC"

    property bool dark: false
    // checking | failed | signedOut | signedIn
    property string phase: "checking"
    property string message: ""
    property bool safeMode: false
    property int waitingFiles: 0
    signal retryRequested()
    signal leaveSafeModeRequested()
    // The shell frame, shown once the account is signed in.
    property int page: 1
    property var pageTitles: []
    property var importFiles: []
    signal goToRequested(int page)
    signal goBackRequested()
    signal copyRequested(string text)
    // The leave dialog: what quitting would cut short.
    property bool leaveOpen: false
    property string leaveRunning: ""
    property string leaveUnsaved: ""
    property string leaveCancel: ""
    property string leaveOk: ""
    signal leaveCancelRequested()
    signal leaveOkRequested()
    // The shell's transient notice ("" when none) and its action's label.
    property string notice: ""
    property string noticeAction: ""
    signal noticeActionRequested()
    // The find bar: the page's texts in reading order, and the current hit
    // (which text, where in it) that the program worked out.
    property bool findOpen: false
    property string findCount: ""
    property int findText: -1
    property int findStart: -1
    property int findLength: 0
    readonly property string pageBody: page === 2
        ? (importFiles.length === 0 ? "把文件拖到这里，或用别的程序「打开方式」交给 varo。" : importFiles.length + " 个文件等导入")
        : "这一页在这个版本里还没做好。"
    readonly property var findTexts: [pageTitles.length > page ? pageTitles[page] : "", pageBody]
        .concat(page === 2 ? importFiles : [])
    signal findQueryChanged(string text)
    signal findCloseRequested()
    signal findStepRequested(bool forward)
    function focusFind() { findField.forceActiveFocus(); findField.selectAll() }
    readonly property color hitColor: dark ? "#5A4A1E" : "#FBE3A0"

    readonly property color textColor: dark ? "#EDEAE4" : "#1E1A12"
    readonly property color mutedColor: dark ? "#A49E94" : "#6B6459"

    Rectangle {
        id: banner
        visible: root.safeMode
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: visible ? 44 : 0
        color: root.dark ? "#3A3222" : "#FCEFD2"
        Row {
            anchors.centerIn: parent
            spacing: 16
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "上次没能正常打开，这次先只开主要功能。"
                color: root.textColor
                font.pixelSize: 14
            }
            Button {
                objectName: "safe-mode-open-all"
                text: "全部打开"
                onClicked: root.leaveSafeModeRequested()
            }
        }
    }

    Item {
        id: shell
        objectName: "shell"
        visible: root.phase === "signedIn"
        anchors { left: parent.left; right: parent.right; top: banner.bottom; bottom: parent.bottom }

        Rectangle {
            id: rail
            width: 132
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            color: root.dark ? "#1E1D22" : "#ECE7DE"
            Column {
                anchors { fill: parent; margins: 10 }
                spacing: 4
                Repeater {
                    model: root.pageTitles
                    // The view page (7) opens from a list, not from the rail.
                    delegate: Button {
                        objectName: "page-" + index
                        visible: index !== 7
                        width: parent.width
                        height: visible ? implicitHeight : 0
                        text: modelData
                        highlighted: root.page === index
                        onClicked: root.goToRequested(index)
                    }
                }
            }
        }

        Item {
            id: slot
            objectName: "page-slot"
            anchors { left: rail.right; right: parent.right; top: parent.top; bottom: parent.bottom; margins: 24 }
            Column {
                anchors.fill: parent
                spacing: 16
                Row {
                    objectName: "find-bar"
                    visible: root.findOpen
                    spacing: 8
                    TextField {
                        id: findField
                        objectName: "find-field"
                        width: 260
                        placeholderText: "在这一页里找"
                        onTextChanged: root.findQueryChanged(text)
                        Keys.onEscapePressed: root.findCloseRequested()
                        Keys.onReturnPressed: (event) => root.findStepRequested(!(event.modifiers & Qt.ShiftModifier))
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.findCount
                        color: root.mutedColor
                        font.pixelSize: 13
                    }
                    Button { text: "上一处"; onClicked: root.findStepRequested(false) }
                    Button { text: "下一处"; onClicked: root.findStepRequested(true) }
                    Button { text: "关闭"; onClicked: root.findCloseRequested() }
                }
                Text {
                    text: root.findTexts[0]
                    color: root.textColor
                    font.pixelSize: 22
                    font.bold: true
                    Rectangle { z: -1; anchors.fill: parent; color: root.hitColor; visible: root.findText === 0 }
                }
                // The Import page's list of files handed to the desktop.
                Column {
                    visible: root.page === 2
                    width: parent.width
                    spacing: 6
                    Text {
                        text: root.pageBody
                        color: root.mutedColor
                        font.pixelSize: 14
                        Rectangle { z: -1; anchors.fill: parent; color: root.hitColor; visible: root.findText === 1 }
                    }
                    Repeater {
                        model: root.importFiles
                        delegate: Text {
                            width: parent.width
                            elide: Text.ElideMiddle
                            text: modelData
                            color: root.textColor
                            font.pixelSize: 14
                            Rectangle { z: -1; anchors.fill: parent; color: root.hitColor; visible: root.findText === index + 2 }
                        }
                    }
                }
                Text {
                    visible: root.page !== 2
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.pageBody
                    color: root.mutedColor
                    font.pixelSize: 14
                    Rectangle { z: -1; anchors.fill: parent; color: root.hitColor; visible: root.findText === 1 }
                }
            }
        }
    }

    Rectangle {
        objectName: "leave-dialog"
        visible: root.leaveOpen
        anchors.centerIn: parent
        z: 20
        width: Math.min(parent.width - 64, 460)
        height: leaveColumn.implicitHeight + 40
        radius: 12
        color: root.dark ? "#222127" : "#FFFFFF"
        border.color: root.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0.118, 0.102, 0.071, 0.10)
        Column {
            id: leaveColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
            spacing: 14
            Text {
                visible: root.leaveRunning !== ""
                width: parent.width
                wrapMode: Text.Wrap
                text: root.leaveRunning
                color: root.textColor
                font.pixelSize: 14
            }
            Text {
                visible: root.leaveUnsaved !== ""
                width: parent.width
                wrapMode: Text.Wrap
                text: root.leaveUnsaved
                color: root.textColor
                font.pixelSize: 14
            }
            Row {
                spacing: 12
                Button { objectName: "leave-cancel"; text: root.leaveCancel; onClicked: root.leaveCancelRequested() }
                Button { objectName: "leave-ok"; text: root.leaveOk; onClicked: root.leaveOkRequested() }
            }
        }
    }

    Rectangle {
        objectName: "notice"
        visible: root.notice !== ""
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 }
        z: 10
        width: noticeRow.implicitWidth + 32
        height: noticeRow.implicitHeight + 20
        radius: 8
        color: root.dark ? "#EDEAE4" : "#2B2720"
        Row {
            id: noticeRow
            anchors.centerIn: parent
            spacing: 12
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.notice
                color: root.dark ? "#17161A" : "#F5F2EC"
                font.pixelSize: 14
            }
            Button {
                objectName: "notice-action"
                visible: root.noticeAction !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: root.noticeAction
                onClicked: root.noticeActionRequested()
            }
        }
    }

    Column {
        visible: root.phase !== "signedIn"
        anchors.centerIn: parent
        spacing: 20
        width: Math.min(parent.width - 64, 440)

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64; height: 64; radius: 16
            color: root.dark ? "#5BAAA2" : "#2E8079"
            Text {
                anchors.centerIn: parent
                text: "v"
                color: "white"
                font.pixelSize: 36
                font.bold: true
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "欢迎使用 varo"
            color: root.textColor
            font.pixelSize: 26
            font.bold: true
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "把文档、网页、录音转成干净的 Markdown，收进你自己的资料库。"
            color: root.mutedColor
            font.pixelSize: 15
        }

        Rectangle {
            width: parent.width
            height: card.implicitHeight + 48
            radius: 12
            color: root.dark ? "#222127" : "#FFFFFF"
            border.color: root.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0.118, 0.102, 0.071, 0.10)
            Column {
                id: card
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
                spacing: 14
                Row {
                    spacing: 10
                    visible: root.phase === "checking"
                    BusyIndicator { width: 24; height: 24; running: root.phase === "checking" }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "正在核对账号…"
                        color: root.textColor
                        font.pixelSize: 15
                    }
                }
                Text {
                    visible: root.phase === "failed"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "没核对上账号：" + root.message
                    color: root.textColor
                    font.pixelSize: 15
                }
                Text {
                    visible: root.phase === "signedOut"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "还没登录。"
                    color: root.textColor
                    font.pixelSize: 15
                }
                Button {
                    objectName: "retry"
                    visible: root.phase === "failed" || root.phase === "signedOut"
                    text: "重试"
                    onClicked: root.retryRequested()
                }
                Text {
                    visible: root.phase === "signedIn"
                    text: "已登录。"
                    color: root.textColor
                    font.pixelSize: 15
                }
                Text {
                    visible: root.waitingFiles > 0
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.waitingFiles + " 个文件等登录后导入"
                    color: root.mutedColor
                    font.pixelSize: 13
                }
            }
        }
    }
}
