import QtQuick
import QtQuick.Controls

// The Search page's answer: a chip per condition the engine read out of the
// query (its × takes the condition out of the box and searches again), then
// the materials, cards and topic-chapter sections, each with its total and
// a 全部 › that opens its list page searched for the same words.
Column {
    id: found
    property var win
    property var view: ({})
    spacing: 20  // 1.25 rem between the sections
    Flow {
        objectName: "search-chips"
        width: found.width
        spacing: 4
        visible: (found.view.chips || []).length > 0
        Repeater {
            model: found.view.chips || []
            delegate: Rectangle {
                objectName: "search-chip-" + modelData.index
                height: 24
                width: chipRow.implicitWidth + 8
                radius: 6
                color: win.pal.sunken
                Row {
                    id: chipRow
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        objectName: "search-chip-text-" + modelData.index
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        color: win.pal.secondary
                        font.pixelSize: 12
                    }
                    ToolButton {
                        objectName: "search-chip-drop-" + modelData.index
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20; height: 20
                        text: "×"
                        font.pixelSize: 12
                        Accessible.name: "去掉这个条件：" + modelData.text
                        ToolTip.visible: hovered
                        ToolTip.text: "去掉这个条件"
                        onClicked: win.act("search-chip-drop", String(modelData.start) + " " + modelData.raw)
                    }
                }
            }
        }
    }
    Repeater {
        model: found.view.sections || []
        delegate: Column {
            id: section
            objectName: "found-section-" + index
            width: found.width
            spacing: 6
            readonly property var sec: modelData
            Item {
                width: parent.width
                height: 18
                Text {
                    objectName: "found-section-title-" + index
                    text: section.sec.title + "　" + section.sec.total
                    color: win.pal.secondary
                    font.pixelSize: 12
                }
                Text {
                    objectName: "found-all-" + index
                    anchors.right: parent.right
                    text: "全部 ›"
                    color: win.pal.accent
                    font.pixelSize: 12
                    Accessible.role: Accessible.Link
                    Accessible.name: "全部" + section.sec.title
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: win.act("search-all", String(section.sec.page))
                    }
                }
            }
            Text {
                visible: section.sec.rows.length === 0
                text: "这里没有找到"
                color: win.pal.muted
                font.pixelSize: 12
            }
            Rectangle {
                visible: section.sec.rows.length > 0
                width: parent.width
                height: rowsCol.implicitHeight + 12
                radius: 10
                color: win.pal.surface
                border.color: win.pal.line
                Column {
                    id: rowsCol
                    y: 6
                    width: parent.width
                    Repeater {
                        model: section.sec.rows
                        delegate: Rectangle {
                            objectName: modelData.id
                            width: rowsCol.width
                            height: rowText.implicitHeight + 16
                            color: hover.hovered || activeFocus ? win.pal.sunken : "transparent"
                            activeFocusOnTab: true
                            Accessible.role: Accessible.ListItem
                            Accessible.name: modelData.title
                            // A chapter opens its topic at that chapter.
                            function open() {
                                if (modelData.book) win.act("search-topic-open", modelData.book + "\n" + modelData.path)
                                else win.act("doc-open", modelData.path)
                            }
                            Keys.onReturnPressed: open()
                            HoverHandler { id: hover }
                            MouseArea { anchors.fill: parent; onClicked: parent.open() }
                            Rectangle { visible: index > 0; width: parent.width - 32; x: 16; height: 1; color: win.pal.line }
                            Column {
                                id: rowText
                                x: 16
                                width: parent.width - 32
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                Text { width: parent.width; elide: Text.ElideRight; text: modelData.title; color: win.pal.text; font.pixelSize: 14 }
                                Text {
                                    width: parent.width
                                    elide: Text.ElideRight
                                    visible: text !== ""
                                    text: modelData.second
                                    color: win.pal.muted
                                    font.pixelSize: 12
                                }
                                Text {
                                    width: parent.width
                                    elide: Text.ElideRight
                                    visible: text !== ""
                                    text: modelData.excerpt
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
}
