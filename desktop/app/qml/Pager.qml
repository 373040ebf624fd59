import QtQuick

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
    Text { objectName: pg.act + "-page"; anchors.verticalCenter: parent.verticalCenter; text: pg.current + " / " + pg.pages; color: win.pal.secondary; font.pixelSize: 13 }
    Act { win: pg.win; objectName: pg.act + "-next"; act: pg.act; arg: String(pg.current + 1); text: "›"; Accessible.name: "下一页"; enabled: pg.current < pg.pages }
    Act { win: pg.win; objectName: pg.act + "-last"; act: pg.act; arg: String(pg.pages); text: "»"; Accessible.name: "最后一页"; enabled: pg.current < pg.pages }
}
