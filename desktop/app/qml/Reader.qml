import QtQuick
import QtQuick.Controls

// The reader: the body's segments, each its own text laid out only when it
// comes near the view; hits of the find bar marked, the shown one revealed;
// the place read reported back so it is restored on return.
ListView {
    id: reader
    property var win
    property var docModel
    property bool sourceView: false
    objectName: "doc-body-scroll"
    clip: true
    spacing: 12
    model: docModel
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 800
    reuseItems: false
    // No current item: it would keep the first segment's text alive far
    // above a restored place.
    currentIndex: -1
    highlightFollowsCurrentItem: false
    Accessible.name: "正文"
    ScrollBar.vertical: ScrollBar { objectName: "doc-body-bar" }
    // After a step through the hits or a restored place.
    // The segment comes to the top first; the model says where within it
    // the view then stands, and that place is reported as the new one.
    function bring(segment, fraction, offset) {
        reader.win.readerFollowEnd = false
        if (!reader.docModel || !reader.docModel.segmentInList(segment)) return
        positionViewAtIndex(segment, ListView.Beginning)
        var it = itemAtIndex(segment)
        var y = reader.docModel.segmentTarget(segment, fraction, offset, !!it, it ? it.y : 0, it ? it.height : 0,
                                                  originY, originY + contentHeight - height)
        if (isNaN(y)) return
        contentY = y
        // A hit deep in a long segment: its line, not only the segment's top.
        var at = reader.docModel.findSegment === segment ? reader.docModel.hitIn(segment, it.getText(0, it.length)) : -1
        if (at >= 0) {
            var r = it.positionToRectangle(at)
            var top = it.y + r.y
            if (top < contentY + 36 || top + r.height > contentY + height)
                contentY = Math.max(originY, Math.min(originY + contentHeight - height, top - 36 - height / 3))
        }
        report()
    }
    Connections {
        target: reader.docModel
        function onScrollWanted(segment, fraction, offset) {
            reader.bring(segment, fraction, offset)
            // Laid out again once the estimates above become measured.
            Qt.callLater(reader.bring, segment, fraction, offset)
        }
    }
    // After End the view keeps to the end while the texts below are laid
    // out and grow; any other scroll key or a drag lets go of it.
    readonly property bool followEnd: !!reader.win.readerFollowEnd
    onContentHeightChanged: if (followEnd) Qt.callLater(reader.positionViewAtEnd)
    onMovementStarted: if (followEnd) reader.win.readerFollowEnd = false
    // A reader that opens, or is sent to a place, keeps to no end.
    Component.onCompleted: reader.win.readerFollowEnd = false
    onMovementEnded: report()
    onContentYChanged: reportTimer.restart()
    Timer { id: reportTimer; interval: 200; onTriggered: reader.report() }
    // Leaving the page before the report is due must not lose the place.
    Component.onDestruction: if (reportTimer.running) report()
    function report() {
        var i = indexAt(10, contentY + 1)
        var it = i >= 0 ? itemAtIndex(i) : null
        if (it && reader.docModel) reader.docModel.scrolledTo(i, it.height > 0 ? (contentY - it.y) / it.height : 0)
    }
    delegate: TextEdit {
        id: seg
        objectName: "doc-seg-" + index
        width: reader.width - 16
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        persistentSelection: true
        wrapMode: TextEdit.Wrap
        textFormat: reader.sourceView ? TextEdit.PlainText : TextEdit.MarkdownText
        // The model hands pictures over as whole file addresses below the
        // document's folder (or empty): nothing resolves against a base.
        color: reader.win.pal.text
        selectionColor: reader.win.pal.accentTint
        selectedTextColor: reader.win.pal.text
        font.pixelSize: 15
        font.family: reader.sourceView ? "monospace" : Qt.application.font.family
        Accessible.name: "正文第 " + (index + 1) + " 段"
        // Links go to the Shell: another note of the library opens in the
        // page, a card on the Cards page, web links in the browser.
        onLinkActivated: (link) => reader.win.act("reader-link", link)
        // Copy takes the selection without the reader's own marks; select
        // all selects the whole document, every segment as it comes in view.
        Keys.onPressed: (event) => {
            if (event.matches(StandardKey.Copy)) {
                reader.win.act("reader-copy", seg.selectedText)
                event.accepted = true
            } else if (event.matches(StandardKey.SelectAll)) {
                reader.win.act("reader-select-all", "")
                event.accepted = true
            }
        }
        readonly property bool allSelected: !!reader.win.docAllSelected
        onAllSelectedChanged: allSelected ? seg.selectAll() : seg.deselect()
        onSelectedTextChanged: {
            // A click or a new drag ends the whole-document selection.
            if (reader.win.docAllSelected && seg.length > 0 && seg.selectedText.length === 0)
                reader.win.act("reader-select-none", "")
        }
        // The preview's text shows formulas as their pictures once drawn,
        // the others as written; the source view the file itself.
        onTextFormatChanged: seg.text = reader.sourceView ? model.source : model.view
        readonly property string modelView: model.view
        onModelViewChanged: if (!reader.sourceView && seg.text !== modelView) seg.text = modelView
        Component.onCompleted: {
            seg.text = reader.sourceView ? model.source : model.view
            if (allSelected) seg.selectAll()
            reader.docModel.attach(seg.textDocument, index)
            reader.docModel.measured(index, height)
            reveal()
        }
        onHeightChanged: { reader.docModel.measured(index, height); reveal() }
        function reveal() {
            if (!reader.docModel || reader.docModel.findSegment !== index) return
            var at = reader.docModel.revealIn(index, seg.getText(0, seg.length))
            if (at < 0) return
            var r = seg.positionToRectangle(at)
            var top = seg.y + r.y
            if (top < reader.contentY + 36 || top + r.height > reader.contentY + reader.height)
                reader.contentY = Math.max(reader.originY, top - 36 - reader.height / 3)
        }
    }
}
