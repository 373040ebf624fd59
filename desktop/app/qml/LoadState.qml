import QtQuick

// What a page shows while its load runs or after it failed: the loading
// text, or the failure with a retry button.
Column {
    id: ls
    property var win
    property var slot: ({ state: "absent" })
    property string loadingText: "正在读…"
    property string failurePrefix: ""
    property string retryId: ""
    readonly property bool settled: slot.state === "loaded"
    visible: slot.state === "loading" || slot.state === "failed"
    spacing: 8
    Text {
        objectName: "loading"
        visible: ls.slot.state === "loading"
        text: ls.loadingText
        color: win.pal.secondary
        font.pixelSize: 14
    }
    Row {
        visible: ls.slot.state === "failed"
        spacing: 12
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: ls.failurePrefix + (ls.slot.error || "")
            color: win.pal.danger
            font.pixelSize: 14
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 640)
        }
        Act {
            win: ls.win
            objectName: ls.retryId
            visible: ls.retryId !== ""
            text: "重试"
        }
    }
}
