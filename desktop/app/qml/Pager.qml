import QtQuick
import QtQuick.Controls

// « ‹ page › »: shown from two pages on; a change goes to the Shell as
// the pager's action with the new page number.
Row {
    id: pg
    property var win
    property int pages: 0
    property int current: 1
    property string act: ""
    visible: pages >= 2
    spacing: 6
    Act { win: pg.win; objectName: pg.act + "-first"; act: pg.act; arg: "1"; text: "«"; Accessible.name: "第一页"; enabled: pg.current > 1 }
    Act { win: pg.win; objectName: pg.act + "-prev"; act: pg.act; arg: String(pg.current - 1); text: "‹"; Accessible.name: "上一页"; enabled: pg.current > 1 }
    // The page-number box: it shows the current page (at least 1); a number
    // typed and confirmed goes to the Shell like a button's page.
    TextField {
        objectName: pg.act + "-box"
        anchors.verticalCenter: parent.verticalCenter
        width: 56
        horizontalAlignment: TextInput.AlignHCenter
        text: String(Math.max(1, pg.current))
        validator: IntValidator { bottom: 0; top: Math.max(1, pg.pages) }
        Accessible.name: "页码"
        onAccepted: win.act(pg.act, text)
        onActiveFocusChanged: if (!activeFocus) text = Qt.binding(function () { return String(Math.max(1, pg.current)) })
    }
    Text { objectName: pg.act + "-page"; anchors.verticalCenter: parent.verticalCenter; text: "/ " + pg.pages; color: win.pal.secondary; font.pixelSize: 13 }
    Act { win: pg.win; objectName: pg.act + "-next"; act: pg.act; arg: String(pg.current + 1); text: "›"; Accessible.name: "下一页"; enabled: pg.current < pg.pages }
    Act { win: pg.win; objectName: pg.act + "-last"; act: pg.act; arg: String(pg.pages); text: "»"; Accessible.name: "最后一页"; enabled: pg.current < pg.pages }
}
