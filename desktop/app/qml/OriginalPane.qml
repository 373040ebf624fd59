import QtQuick
import QtQuick.Controls

// The original's pages in the compare view: one place per page at one
// proportion for all, its picture once rendered; a page that comes into
// view without its picture asks for it (and the few after it).
Item {
    id: pane
    objectName: "doc-original-pane"
    property var win
    readonly property var pages: win.docPages || ({})
    readonly property var images: pages.images || []
    readonly property real aspect: pages.aspect > 0 ? pages.aspect : 210 / 297
    property var jumpSeen: -1

    Text {
        objectName: "doc-original-note"
        visible: !!pane.pages.error || pane.images.length === 0
        width: parent.width
        wrapMode: Text.Wrap
        text: pane.pages.error ? "原件打不开：" + pane.pages.error : "正在准备…"
        color: win.pal.secondary
        font.pixelSize: 13
    }

    ListView {
        id: list
        objectName: "doc-original-list"
        visible: !pane.pages.error && pane.images.length > 0
        anchors.fill: parent
        model: pane.images.length
        spacing: 12
        clip: true
        cacheBuffer: 400
        boundsBehavior: Flickable.StopAtBounds
        Accessible.name: "原件各页"
        ScrollBar.vertical: ScrollBar { objectName: "doc-original-bar" }
        onContentYChanged: askTimer.restart()
        onHeightChanged: askTimer.restart()
        delegate: Rectangle {
            objectName: "doc-original-page-" + index
            readonly property string src: pane.images[index] || ""
            width: list.width - 12
            height: width / pane.aspect
            color: "white"
            border.color: win.pal.line
            Accessible.name: "原件第 " + (index + 1) + " 页"
            Image {
                objectName: "doc-original-image-" + index
                anchors.fill: parent
                anchors.margins: 1
                visible: parent.src !== ""
                source: parent.src
                asynchronous: true
                cache: false
                fillMode: Image.PreserveAspectFit
            }
            Text {
                visible: parent.src === ""
                anchors.centerIn: parent
                text: "正在准备…"
                color: win.pal.secondary
                font.pixelSize: 13
            }
            Component.onCompleted: if (src === "" && pane.visible) pane.win.act("doc-page-need", String(index + 1))
        }
    }
    Timer { id: askTimer; interval: 150; onTriggered: pane.askVisible() }

    // After every answer: a jump the Shell asked for, then the first page
    // in view that still waits for its picture.
    onPagesChanged: Qt.callLater(pane.follow)
    function follow() {
        var j = pane.pages.jump
        if (j && j[0] !== pane.jumpSeen) {
            pane.jumpSeen = j[0]
            list.positionViewAtIndex(Math.min(j[1], Math.max(0, pane.images.length - 1)), ListView.Beginning)
        }
        pane.askVisible()
    }
    function askVisible() {
        if (!list.visible) return
        var first = list.indexAt(10, list.contentY + 1)
        var last = list.indexAt(10, list.contentY + list.height - 1)
        if (first < 0) first = 0
        if (last < 0) last = Math.min(pane.images.length - 1, first + 2)
        for (var i = first; i <= last; ++i)
            if (!pane.images[i]) { pane.win.act("doc-page-need", String(i + 1)); return }
    }
}
