import QtQuick
import QtQuick.Controls

// The page's cards in their sections: a titled section has a head that
// folds it; its cards show as tiles or as rows, each opening its card.
Column {
    id: list
    property var win
    property var view: ({})
    property bool loaded: false
    readonly property var order: win.cardsOrder || ({})
    // While cards are picked a click picks; a checkbox shows the pick.
    readonly property var pick: win.cardsPick || ({})
    readonly property bool picking: pick.on === true
    function picked(path) { return (pick.picked || []).indexOf(path) >= 0 }
    width: parent ? parent.width : 600
    spacing: 12
    Repeater {
        model: list.loaded ? (list.view.sections || []) : []
        delegate: Column {
            id: section
            readonly property var sec: modelData
            readonly property bool folded: sec.key !== null && (list.order.folded || []).indexOf(sec.key) >= 0
            width: list.width
            spacing: 8
            Rectangle {
                objectName: "cards-head-" + index
                visible: section.sec.key !== null
                width: parent.width
                height: 32
                color: "transparent"
                activeFocusOnTab: true
                Accessible.name: section.sec.title + " " + section.sec.count
                Accessible.role: Accessible.Button
                Keys.onReturnPressed: win.act("cards-fold", section.sec.key)
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("cards-fold", section.sec.key) }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Text { text: section.folded ? "▸" : "▾"; color: win.pal.secondary; font.pixelSize: 13 }
                    Rectangle {
                        visible: section.sec.pill
                        height: 20
                        width: pillText.implicitWidth + 16
                        radius: 10
                        color: win.pal.accentTint
                        Text { id: pillText; anchors.centerIn: parent; text: section.sec.title; color: win.pal.accent2; font.pixelSize: 12; font.weight: Font.DemiBold }
                    }
                    Text { visible: !section.sec.pill; text: section.sec.title; color: win.pal.text; font.pixelSize: 13; font.weight: Font.Medium }
                    Text { text: String(section.sec.count); color: win.pal.muted; font.pixelSize: 12 }
                }
            }
            Rows {
                visible: !section.folded && !!list.order.list && section.sec.rows.length > 0
                win: list.win
                rows: section.sec.rows
                openAct: list.picking ? "card-pick" : "card-open"
                picking: list.picking
                pickedPaths: list.pick.picked || []
                rowId: "card-row"
            }
            Flow {
                visible: !section.folded && !list.order.list
                width: parent.width
                spacing: 16
                Repeater {
                    model: section.sec.rows
                    delegate: Rectangle {
                        objectName: "card-" + modelData.at
                        width: list.order.tile || 206
                        height: 120
                        radius: 12
                        color: tileHover.hovered || activeFocus ? win.pal.sunken : win.pal.surface
                        border.color: win.pal.line
                        activeFocusOnTab: true
                        Accessible.name: modelData.title
                        Accessible.role: Accessible.Button
                        Keys.onReturnPressed: win.act(list.picking ? "card-pick" : "card-open", modelData.path)
                        HoverHandler { id: tileHover }
                        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act(list.picking ? "card-pick" : "card-open", modelData.path) }
                        Column {
                            anchors { fill: parent; margins: 14 }
                            spacing: 6
                            Row {
                                width: parent.width
                                spacing: list.picking ? 12 : 0
                                CheckBox {
                                    objectName: "card-pick-" + modelData.at
                                    visible: list.picking
                                    width: visible ? implicitWidth : 0
                                    height: 20
                                    padding: 0
                                    checked: list.picked(modelData.path)
                                    Accessible.name: "勾选 " + modelData.title
                                    onClicked: win.act("card-pick", modelData.path)
                                }
                                Text { width: parent.width - (list.picking ? 40 : 0); elide: Text.ElideRight; text: modelData.title; color: win.pal.text; font.pixelSize: 14; font.weight: Font.Medium }
                            }
                            Text {
                                width: parent.width
                                height: 48
                                clip: true
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                maximumLineCount: 3
                                text: modelData.sub || ""
                                color: win.pal.secondary
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
        }
    }
}
