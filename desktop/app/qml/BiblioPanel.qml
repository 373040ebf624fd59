import QtQuick
import QtQuick.Controls

// 文献信息 in the Document page's right column: the record with 定位, 引用
// and 编辑, or its edit form; every state comes from the window's docBiblio.
Column {
    id: panel
    objectName: "doc-biblio"
    property var win
    readonly property var b: win.docBiblio || ({})
    // name, label, placeholder
    readonly property var inputRows: [["authors", "作者", "多位用分号隔开"], ["year", "年份", "如 2017"],
        ["title", "标题", ""], ["container-title", "出版物", ""], ["publisher", "出版社", ""],
        ["DOI", "DOI", ""], ["ISBN", "ISBN", ""], ["URL", "网址", ""]]
    spacing: 8

    Text {
        text: "文献信息"
        color: win.pal.muted
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
    Item {
        width: parent.width
        height: tools.height
        visible: panel.b.state === "record"
        Row {
            id: tools
            anchors.right: parent.right
            spacing: 2
            Button {
                objectName: "biblio-locate"
                text: panel.b.locating ? "定位…" : "定位"
                flat: true
                font.pixelSize: 12
                padding: 4
                implicitWidth: contentItem.implicitWidth + 16
                enabled: (panel.b.engines || []).length > 0
                Accessible.name: "定位"
                focusPolicy: Qt.StrongFocus
                onClicked: locateMenu.open()
                Keys.onReturnPressed: locateMenu.open()
                Menu {
                    id: locateMenu
                    objectName: "biblio-locate-menu"
                    y: parent.height
                    width: 320
                    Repeater {
                        model: panel.b.engines || []
                        delegate: MenuItem {
                            objectName: "biblio-locate-" + index
                            text: modelData.label
                            enabled: modelData.enabled
                            Accessible.name: text
                            onTriggered: win.act("biblio-locate-go", modelData.url)
                        }
                    }
                }
            }
            Act { win: panel.win; objectName: "biblio-cite"; text: panel.b.citing ? "引用…" : "引用"; ghost: true; enabled: !panel.b.citing; Accessible.name: "引用"; font.pixelSize: 12; padding: 4; implicitWidth: contentItem.implicitWidth + 16 }
            Act { win: panel.win; objectName: "biblio-edit"; text: "编辑"; ghost: true; font.pixelSize: 12; padding: 4; implicitWidth: contentItem.implicitWidth + 16 }
        }
    }

    // failed
    Row {
        visible: panel.b.state === "failed"
        spacing: 8
        Text {
            objectName: "biblio-error"
            width: Math.min(implicitWidth, panel.width - 60)
            wrapMode: Text.Wrap
            anchors.verticalCenter: parent.verticalCenter
            text: "文献信息未加载：" + (panel.b.failure || "")
            color: win.pal.danger
            font.pixelSize: 12
        }
        Act { win: panel.win; objectName: "biblio-retry"; text: "重试"; ghost: true }
    }
    Text {
        visible: panel.b.state === "loading"
        text: "正在读…"
        color: win.pal.muted
        font.pixelSize: 12
    }

    // record
    Text {
        objectName: "biblio-cite-note"
        visible: panel.b.state === "record" && !!panel.b.note
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.b.note ? panel.b.note.text : ""
        color: panel.b.note && panel.b.note.warn ? win.pal.danger : win.pal.muted
        font.pixelSize: 12
    }
    Text {
        visible: panel.b.state === "record" && (panel.b.rows || []).length === 0
        text: "尚无作者与年份"
        color: win.pal.muted
        font.pixelSize: 12
    }
    Repeater {
        model: panel.b.state === "record" ? panel.b.rows : []
        delegate: Row {
            width: panel.width
            spacing: 6
            Text { width: 52; text: modelData.label; color: win.pal.muted; font.pixelSize: 12 }
            Column {
                width: parent.width - 58
                spacing: 4
                Text {
                    objectName: "biblio-row-" + modelData.label
                    width: parent.width
                    wrapMode: Text.WrapAnywhere
                    text: modelData.value
                    color: win.pal.text
                    font.pixelSize: 13
                    Accessible.name: modelData.label + "：" + modelData.value
                }
                Act {
                    win: panel.win
                    objectName: "biblio-authors-toggle"
                    visible: modelData.label === "作者" && !!panel.b.toggle
                    text: panel.b.toggle || ""
                    ghost: true
                }
            }
        }
    }
    Column {
        visible: panel.b.state === "record" && (panel.b.notes || []).length > 0
        width: parent.width
        spacing: 4
        Text {
            text: "笔记 " + (panel.b.notes || []).length + " 条"
            color: win.pal.muted
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Repeater {
            model: panel.b.state === "record" ? panel.b.notes : []
            delegate: Column {
                objectName: "biblio-note-" + index
                width: panel.width
                topPadding: 4
                bottomPadding: 4
                spacing: 2
                Accessible.role: Accessible.Button
                Accessible.name: "笔记：" + modelData.title
                MouseArea {
                    width: parent.width
                    height: parent.height
                    cursorShape: Qt.PointingHandCursor
                    onClicked: win.act("biblio-note", String(index))
                }
                Text { width: parent.width; elide: Text.ElideRight; text: modelData.title; color: win.pal.text; font.pixelSize: 13 }
                Text {
                    visible: !!modelData.attachment
                    width: parent.width
                    elide: Text.ElideRight
                    text: "附件：" + modelData.attachment
                    color: win.pal.secondary
                    font.pixelSize: 12
                }
            }
        }
    }

    // form
    Row {
        visible: panel.b.state === "form"
        width: parent.width
        spacing: 6
        Text { width: 52; text: "类型"; color: win.pal.muted; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
        Button {
            objectName: "biblio-type"
            width: parent.width - 58
            text: (panel.b.typeText || "") + " ▾"
            enabled: !!panel.b.typeEnabled
            Accessible.name: "条目类型：" + (panel.b.typeText || "")
            focusPolicy: Qt.StrongFocus
            onClicked: typeMenu.open()
            Keys.onReturnPressed: typeMenu.open()
            Menu {
                id: typeMenu
                objectName: "biblio-type-menu"
                y: parent.height
                width: 320
                height: Math.min(implicitHeight, 360)
                Repeater {
                    model: panel.b.state === "form" ? panel.b.types : []
                    delegate: MenuItem {
                        objectName: "biblio-type-" + modelData.type
                        text: modelData.label
                        checkable: true
                        checked: modelData.type === panel.b.typeKey
                        Accessible.name: text
                        onTriggered: win.act("biblio-type-choose", modelData.type)
                    }
                }
            }
        }
    }
    Text {
        visible: panel.b.state === "form" && !!panel.b.typesError
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.b.typesError || ""
        color: win.pal.danger
        font.pixelSize: 12
    }
    // The inputs stay the same items while the user types: only their
    // texts follow the form.
    Column {
        visible: panel.b.state === "form"
        width: parent.width
        spacing: 8
        Repeater {
            model: panel.inputRows
            delegate: Row {
                width: panel.width
                spacing: 6
                Text { width: 52; text: modelData[1]; color: win.pal.muted; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
                TextField {
                    objectName: "biblio-input-" + modelData[0]
                    width: parent.width - 58
                    text: (panel.b.texts || ({}))[modelData[0]] || ""
                    placeholderText: modelData[2]
                    enabled: !panel.b.saving
                    selectByMouse: true
                    Accessible.name: modelData[1]
                    onTextEdited: win.act("biblio-input", modelData[0] + "\n" + text)
                    Keys.onReturnPressed: win.act("biblio-save", "")
                }
            }
        }
    }
    Text {
        objectName: "biblio-save-error"
        visible: panel.b.state === "form" && !!panel.b.saveError
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.b.saveError || ""
        color: win.pal.danger
        font.pixelSize: 12
    }
    Row {
        visible: panel.b.state === "form"
        width: parent.width
        spacing: 8
        Text {
            objectName: "biblio-dirty"
            width: parent.width - cancelButton.width - saveButton.width - 16
            anchors.verticalCenter: parent.verticalCenter
            text: panel.b.dirty ? "未保存的改动" : ""
            color: win.pal.muted
            font.pixelSize: 12
        }
        Act { id: cancelButton; win: panel.win; objectName: "biblio-cancel"; text: "取消"; ghost: true; enabled: !panel.b.saving }
        Act {
            id: saveButton
            win: panel.win
            objectName: "biblio-save"
            text: panel.b.saving ? "正在保存…" : "保存"
            highlighted: true
            enabled: !panel.b.saving && !!panel.b.dirty
        }
    }
}
