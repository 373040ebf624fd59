import QtQuick
import QtQuick.Controls

// 导入 (投料台): the queue of dropped files, folders and links. Each is
// classified, converted in batches and shown with its state; finished
// entries open their document.
Item {
    id: page
    objectName: "import-page"
    property var win
    implicitHeight: col.implicitHeight
    readonly property var view: win.importView || ({})
    readonly property bool empty: view.empty !== false
    // The page's own accent pair, light or dark.
    readonly property color accent: win.dark ? "#A2AA5B" : "#79802E"
    readonly property color accentText: win.dark ? "#B8C07C" : "#60661F"
    readonly property real tint: win.dark ? 0.16 : 0.11
    // The page scrolls itself: a long queue stays under its heading's chip.
    Flickable {
        id: scroller
        objectName: "import-scroll"
        anchors.fill: parent
        contentHeight: col.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: col
            width: scroller.width
            spacing: 16
            Heading { win: page.win; title: "导入" }
            // The drop zone: a click chooses files; files dropped anywhere
            // on the window reach the queue too.
            Rectangle {
                id: zone
                objectName: "drop-zone"
                width: parent.width
                height: zoneCol.implicitHeight + (page.empty ? 80 : 40)
                radius: 12
                readonly property bool hot: drop.containsDrag || zoneHover.hovered
                color: hot ? Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.05) : win.pal.surface
                border.width: 2
                border.color: drop.containsDrag ? page.accent
                              : zoneHover.hovered ? Qt.rgba(page.accent.r, page.accent.g, page.accent.b, 0.35)
                              : win.pal.line
                Accessible.name: mainLine.text
                Accessible.role: Accessible.Button
                activeFocusOnTab: true
                Keys.onReturnPressed: win.act("drop-zone", "")
                HoverHandler { id: zoneHover; cursorShape: Qt.PointingHandCursor }
                MouseArea { anchors.fill: parent; onClicked: win.act("drop-zone", "") }
                DropArea {
                    id: drop
                    anchors.fill: parent
                    onDropped: function (d) {
                        var list = []
                        for (var i = 0; i < d.urls.length; ++i) list.push(d.urls[i].toString())
                        if (list.length === 0 && d.hasText) list.push(d.text)
                        if (list.length > 0) win.act("import-drop", list.join("\n"))
                        d.acceptProposedAction()
                    }
                }
                Column {
                    id: zoneCol
                    anchors.centerIn: parent
                    width: parent.width - 48
                    spacing: 4
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: page.empty ? 56 : 40; height: width; radius: 16
                        color: Qt.rgba(page.accent.r, page.accent.g, page.accent.b, page.tint)
                        Text {
                            anchors.centerIn: parent
                            text: "⇪"
                            color: page.accentText
                            font.pixelSize: page.empty ? 24 : 18
                        }
                    }
                    Text {
                        id: mainLine
                        objectName: "drop-zone-line"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: view.mainLine || ""
                        color: win.pal.text
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 4
                        Text {
                            objectName: "drop-zone-count"
                            text: view.formatsLine || ""
                            color: win.pal.muted
                            font.pixelSize: 12
                        }
                        Text {
                            objectName: "drop-zone-formats"
                            text: view.formatsOpen ? "收起 ▾" : "全部格式 ›"
                            color: page.accentText
                            font.pixelSize: 12
                            Accessible.name: view.formatsOpen ? "收起格式表" : "看全部格式"
                            Accessible.role: Accessible.Button
                            // Its own click: the zone beneath opens no dialog.
                            MouseArea { anchors.fill: parent; onClicked: win.act("drop-zone-formats", "") }
                        }
                    }
                }
            }
            // The format table, folded under the zone.
            Rectangle {
                objectName: "drop-zone-formats-table"
                visible: !!view.formatsOpen
                width: Math.min(parent.width, 680)
                height: Math.min(formatsCol.implicitHeight, Math.max(page.height - 526, 160))
                color: "transparent"
                clip: true
                MouseArea { anchors.fill: parent }  // clicks in the table open nothing
                Flickable {
                    id: formatsFlick
                    anchors.fill: parent
                    contentHeight: formatsCol.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { objectName: "drop-zone-formats-bar"; policy: ScrollBar.AsNeeded }
                    Column {
                        id: formatsCol
                        width: formatsFlick.width - 12
                        spacing: 4
                        Repeater {
                            model: view.formats || []
                            delegate: Row {
                                width: formatsCol.width
                                spacing: 12
                                Text { width: 220; text: modelData.label; color: win.pal.text; font.pixelSize: 12; wrapMode: Text.Wrap }
                                Text { width: parent.width - 232; text: modelData.exts; color: win.pal.muted; font.pixelSize: 12; wrapMode: Text.Wrap }
                            }
                        }
                    }
                }
            }
            Act {
                win: page.win; objectName: "drop-zone-dir"; ghost: true
                text: "选文件夹"; Accessible.name: "选文件夹导入"
            }
            Text {
                objectName: "import-intro"
                visible: text !== ""
                text: view.headline || ""
                width: parent.width
                wrapMode: Text.Wrap
                color: win.pal.muted
                font.pixelSize: 12
            }
            // Which engine recognises and transcribes; a click opens its settings.
            Text {
                objectName: "engine-line"
                text: view.engineLine || ""
                color: win.pal.muted
                font.pixelSize: 13
                Accessible.name: text + "，点这里去设置"
                Accessible.role: Accessible.Button
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                MouseArea { anchors.fill: parent; onClicked: win.act("engine-line", "") }
            }
            // A web address or an identifier typed by hand: a link is read
            // as a list page first, other text is asked about first.
            Column {
                spacing: 4
                // Each emptying the window asks for (the text was taken).
                property int clearSerial: view.linkClear || 0
                onClearSerialChanged: link.text = ""
                Row {
                    spacing: 8
                    TextField {
                        id: link
                        objectName: "import-link"
                        width: 420
                        placeholderText: view.linkPlaceholder || ""
                        Accessible.name: "要导入的网页链接或 DOI / ISBN / arXiv 号"
                        onTextEdited: win.act("import-link-edited", text)
                        onAccepted: add.clicked()
                        // Escape leaves the box, so that the window's keys work again.
                        Keys.onEscapePressed: page.forceActiveFocus()
                    }
                    Button {
                        id: add
                        objectName: "import-link-add"
                        text: view.linkChecking ? "正在查…" : "加入"
                        Accessible.name: "加入队列"
                        Accessible.role: Accessible.Button
                        enabled: link.text.trim() !== ""
                        onClicked: win.act("import-link", link.text)
                        Keys.onReturnPressed: clicked()
                    }
                }
                Text {
                    objectName: "import-link-hint"
                    visible: text !== ""
                    text: view.linkHint || ""
                    color: win.pal.muted
                    font.pixelSize: 12
                    Accessible.name: text
                }
            }
            // A link read as a list page: its entries to pick.
            ListPick { win: page.win }
            // The queue's header: counts and notices, then the bulk buttons.
            Row {
                visible: !page.empty
                width: parent.width
                spacing: 12
                Text {
                    objectName: "import-counts"
                    width: parent.width - bulk.width - 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.summary || ""
                    elide: Text.ElideRight
                    color: win.pal.muted
                    font.pixelSize: 13
                }
                Row {
                    id: bulk
                    spacing: 8
                    Act {
                        win: page.win; objectName: "stop"; ghost: true; visible: !!view.stop
                        text: "停止转换"; Accessible.name: "停止转换（批量）"
                    }
                    Act {
                        win: page.win; objectName: "paid-all"; ghost: true
                        visible: !!view.paidAll; enabled: !view.pricing
                        text: view.paidAll || ""; Accessible.name: view.paidAll || ""
                    }
                    Act {
                        win: page.win; objectName: "remove-finished"; ghost: true
                        visible: win.importFinished > 0
                        text: "移除已完成"; Accessible.name: "移除已完成（只从列表移除，文件都在）"
                        ToolTip.visible: hovered; ToolTip.text: "只从列表移除，文件都在"
                    }
                }
            }
            Text {
                objectName: "import-notice"
                visible: text !== ""
                text: [win.importAlready, win.importSaveError].filter(function (t) { return t !== "" }).join("；")
                color: win.importSaveError !== "" ? win.pal.danger : win.pal.secondary
                font.pixelSize: 13
            }
            // The web-fetch terms, while a link waits for them.
            Rectangle {
                objectName: "import-terms-card"
                visible: !!page.view.termsOpen
                width: parent.width
                height: visible ? termsCol.implicitHeight + 28 : 0
                radius: 10
                color: win.pal.surface
                border.color: win.pal.line
                Column {
                    id: termsCol
                    x: 16; y: 14
                    width: parent.width - 32
                    spacing: 6
                    Text { text: "网页获取 · 使用须知"; color: win.pal.text; font.pixelSize: 14; font.weight: Font.DemiBold }
                    Repeater {
                        model: page.view.termsRules || []
                        delegate: Text {
                            objectName: "terms-rule-" + index
                            width: termsCol.width
                            wrapMode: Text.Wrap
                            text: modelData
                            color: win.pal.secondary
                            font.pixelSize: 12
                        }
                    }
                    Row {
                        spacing: 8
                        Act { win: page.win; objectName: "terms-accept"; text: "同意并进库"; Accessible.name: "同意网页获取的使用须知，转换等着的链接" }
                        Act { win: page.win; objectName: "terms-decline"; ghost: true; text: "不转了"; Accessible.name: "不转等着使用须知的链接，从队列里拿掉" }
                    }
                }
            }
            Rectangle {
                objectName: "import-list"
                visible: win.importRows.length > 0 || (page.view.intake || []).length > 0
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
                        model: win.importRows
                        delegate: FeederEntryRow {
                            objectName: "import-row-" + index
                            win: page.win
                            row: modelData
                            at: index
                            width: rowsCol.width
                            thumb: modelData.thumb || ""
                            fraction: modelData.fraction
                            Accessible.name: modelData.title + "，" + (modelData.status || modelData.note)
                            Accessible.role: Accessible.ListItem
                            Act {
                                win: page.win; visible: modelData.output !== ""
                                objectName: "import-open-" + index; act: "import-open"; arg: modelData.output
                                text: "打开"; Accessible.name: "打开 " + modelData.title
                            }
                            Text {
                                visible: !!modelData.priceNote
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.priceNote || ""
                                color: win.pal.muted
                                font.pixelSize: 12
                            }
                            Act {
                                win: page.win; visible: !!modelData.price
                                objectName: "import-price-" + index; act: "import-price"; arg: modelData.path
                                text: (modelData.price || "") + "…"; Accessible.name: (modelData.price || "") + " " + modelData.title
                            }
                            Act {
                                win: page.win; visible: modelData.canStop; ghost: true
                                objectName: "import-stop-" + index; act: "import-stop"; arg: modelData.path
                                text: "停止转换"; Accessible.name: "停止转换 " + modelData.title
                            }
                            Act {
                                win: page.win; visible: !!modelData.terms
                                objectName: "import-terms-" + index; act: "import-terms"; arg: modelData.path
                                text: "同意并转换"; Accessible.name: "同意网页获取的使用须知并转换 " + modelData.title
                            }
                            Act {
                                win: page.win; visible: !!modelData.entryOnly
                                objectName: "import-entry-only-" + index; act: "import-entry-only"; arg: modelData.path
                                text: "只建条目"; Accessible.name: "只建条目 " + modelData.title
                            }
                            Act {
                                win: page.win; visible: modelData.canRetry; ghost: true
                                objectName: "import-retry-" + index; act: "import-retry"; arg: modelData.path
                                text: "重新转换"; Accessible.name: "重新转换 " + modelData.title
                            }
                            Act {
                                win: page.win; visible: modelData.canRemove; ghost: true
                                objectName: "import-remove-" + index; act: "import-remove"; arg: modelData.path
                                text: "移除"; Accessible.name: "移除 " + modelData.title
                            }
                        }
                    }
                    // Inputs still being classified: kind and name only.
                    Repeater {
                        model: page.view.intake || []
                        delegate: FeederEntryRow {
                            objectName: "import-intake-" + index
                            win: page.win
                            row: modelData
                            at: win.importRows.length + index
                            width: rowsCol.width
                            Accessible.name: modelData.name
                            Accessible.role: Accessible.ListItem
                        }
                    }
                }
            }
        }
    }
    // The chip, centred on the line of the page's 24 px title.
    Row {
        anchors { top: parent.top; right: parent.right }
        Text { text: "\u200B"; font.pixelSize: 24 }
        Rectangle {
            objectName: "activity-chip"
            anchors.verticalCenter: parent.verticalCenter
            width: 96; height: 28; radius: 14
            readonly property bool busy: win.activityCount > 0
            color: chipHover.hovered ? win.pal.sunken : (busy ? win.pal.accentTint : "transparent")
            border.width: 1
            border.color: win.activityOpen ? win.pal.accent : win.pal.line
            activeFocusOnTab: true
            Accessible.name: win.activityChip
            Accessible.role: Accessible.Button
            Keys.onReturnPressed: win.act("activity-chip", "")
            HoverHandler { id: chipHover }
            MouseArea { anchors.fill: parent; onClicked: win.act("activity-chip", "") }
            Text {
                anchors.centerIn: parent
                text: win.activityChip
                color: parent.busy ? win.pal.accent2 : win.pal.muted
                font.pixelSize: 13
                font.weight: parent.busy ? Font.Medium : Font.Normal
            }
        }
    }
    // 从 Zotero 搬家: its entry button, and the panel over the page while open.
    Loader {
        anchors.fill: parent
        z: 2
        source: "MigratePanel.qml"
        onLoaded: item.win = Qt.binding(function () { return page.win })
    }
    // The ask before priced work: nothing is spent before the user starts it.
    AskDialog {
        anchors.fill: parent
        win: page.win
        ask: view.consent || null
        pricing: !!view.pricing
    }
}
