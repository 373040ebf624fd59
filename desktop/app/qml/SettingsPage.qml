import QtQuick
import QtQuick.Controls

// 设置: six sections beside their navigation: the system settings, where
// the library is, originals and backup; the AI engine; about.
Column {
    id: page
    objectName: "settings-page"
    property var win
    readonly property var place: win.slot("place")
    readonly property var originals: win.slot("originals")
    readonly property var backup: win.slot("backup")
    spacing: 16
    // The shortcut view stands in for the page while it is open.
    Column {
        objectName: "keys-view"
        visible: win.settingsKeysOpen
        width: Math.min(parent.width, 808)
        spacing: 16
        Text {
            objectName: "keys-back"
            text: "← 设置"
            color: win.pal.accent2
            font.pixelSize: 13
            activeFocusOnTab: true
            Accessible.name: "回到设置"
            Accessible.role: Accessible.Button
            Keys.onReturnPressed: win.act("keys-back", "")
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("keys-back", "") }
        }
        Text { text: "快捷键"; color: win.pal.text; font.pixelSize: 24; font.weight: Font.DemiBold }
        Repeater {
            model: win.settingsKeysOpen ? (win.shortcutGroups || []) : []
            delegate: Column {
                objectName: "keys-group-" + index
                width: parent.width
                spacing: 4
                Text { text: modelData.heading; color: win.pal.secondary; font.pixelSize: 12; font.weight: Font.DemiBold }
                // Two shortcuts a line: the description, then its key caps at the end.
                Flow {
                    width: parent.width
                    Repeater {
                        model: modelData.entries
                        delegate: Item {
                            objectName: "shortcut-row"
                            width: parent.width / 2
                            height: Math.max(desc.implicitHeight, caps.height) + 10
                            Accessible.name: modelData.text + " " + modelData.keys.join("、")
                            Text {
                                id: desc
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.max(0, parent.width - 24 - caps.width - 12)
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                text: modelData.text
                                color: win.pal.text
                                font.pixelSize: 13
                            }
                            Row {
                                id: caps
                                anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
                                spacing: 4
                                Repeater {
                                    model: modelData.keys
                                    delegate: Rectangle {
                                        height: keyText.implicitHeight + 2; radius: 4
                                        width: keyText.implicitWidth + 12
                                        color: win.pal.surface
                                        border.color: win.pal.line
                                        Text { id: keyText; anchors.centerIn: parent; text: modelData; color: win.pal.text; font.pixelSize: 12 }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    Heading { win: page.win; title: "设置"; visible: !win.settingsKeysOpen }
    Row {
        visible: !win.settingsKeysOpen
        width: parent.width
        spacing: 20
        // The six sections; one shows at a time.
        Column {
            id: nav
            width: 150
            spacing: 2
            Repeater {
                model: ["通用", "偏好", "引用", "插件", "AI", "关于"]
                delegate: Rectangle {
                    objectName: "settings-" + modelData
                    readonly property bool chosen: win.settingsSection === index
                    width: nav.width
                    height: navText.implicitHeight + 16
                    radius: 8
                    color: chosen ? win.pal.sunken : "transparent"
                    activeFocusOnTab: true
                    Accessible.name: "设置：" + modelData
                    Accessible.role: Accessible.Button
                    Keys.onReturnPressed: win.act("settings-section", String(index))
                    Text {
                        id: navText
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData
                        color: win.pal.text
                        font.pixelSize: 14
                        font.weight: parent.chosen ? Font.Bold : Font.Normal
                    }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("settings-section", String(index)) }
                }
            }
        }
        Column {
            id: body
            width: parent.width - nav.width - 20
            spacing: 20
            // 通用
            Section {
                objectName: "settings-system"
                visible: win.settingsSection === 0
                win: page.win
                title: "系统"
                Column {
                    spacing: 10
                    Row {
                        spacing: 12
                        Text { width: 220; anchors.verticalCenter: parent.verticalCenter; text: "关窗后留在任务栏右下角"; color: win.pal.text; font.pixelSize: 13 }
                        Segments { win: page.win; items: [["mb-on", "开", win.stayInMenubar], ["mb-off", "关", !win.stayInMenubar]] }
                    }
                    Text { text: "关掉窗口后 varo 仍在任务栏右下角"; color: win.pal.secondary; font.pixelSize: 12 }
                    // 开机时启动, once its state is known.
                    Row {
                        objectName: "login-row"
                        readonly property var lv: win.loginView || ({})
                        visible: lv.state === 0 || lv.state === 1 || lv.state === 2
                        spacing: 12
                        opacity: lv.pending ? 0.5 : 1
                        Text { width: 220; anchors.verticalCenter: parent.verticalCenter; text: "开机时启动"; color: win.pal.text; font.pixelSize: 13 }
                        Segments {
                            visible: parent.lv.state !== 2
                            win: page.win
                            items: [["login-on", "开", parent.lv.state === 0], ["login-off", "关", parent.lv.state === 1]]
                        }
                        Act { win: page.win; objectName: "login-approve"; visible: parent.lv.state === 2; text: "去系统设置允许" }
                    }
                    Text {
                        objectName: "login-error"
                        visible: text !== ""
                        text: (win.loginView || {}).error || ""
                        color: win.pal.danger
                        font.pixelSize: 12
                    }
                    // 命令行工具: what a terminal finds.
                    Row {
                        objectName: "cli-row"
                        readonly property var lv: win.loginView || ({})
                        spacing: 12
                        Column {
                            width: 220
                            anchors.verticalCenter: parent.verticalCenter
                            Text { text: "命令行工具"; color: win.pal.text; font.pixelSize: 13 }
                            Text {
                                objectName: "cli-hint"
                                visible: text !== ""
                                width: 220
                                wrapMode: Text.Wrap
                                text: parent.parent.lv.cliHint || ""
                                color: win.pal.secondary
                                font.pixelSize: 12
                            }
                        }
                        Text {
                            objectName: "cli-state"
                            visible: text !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.lv.cliText || ""
                            color: win.pal.secondary
                            font.pixelSize: 13
                        }
                        Act {
                            win: page.win
                            objectName: parent.lv.cliButtonId || "cli-install"
                            visible: (parent.lv.cliButtonId || "") !== ""
                            text: parent.lv.cliButton || ""
                        }
                    }
                    Row {
                        spacing: 12
                        Text { width: 220; anchors.verticalCenter: parent.verticalCenter; text: "主题"; color: win.pal.text; font.pixelSize: 13 }
                        Segments {
                            win: page.win
                            items: [["ap-light", "浅色", win.appearance === "light"], ["ap-dark", "深色", win.appearance === "dark"],
                                    ["ap-sys", "跟随系统", win.appearance === "system"]]
                        }
                    }
                }
            }
            Section {
                objectName: "settings-keys"
                visible: win.settingsSection === 0
                win: page.win
                title: "快捷键"
                Act { win: page.win; objectName: "keys-all"; text: "查看全部 →"; ghost: true }
            }
            Column {
                visible: win.settingsSection === 0
                width: parent.width
                spacing: 20
                    Section {
                        objectName: "settings-place"
                        id: placeSec
                        win: page.win
                        title: "位置"
                        slot: page.place
                        failurePrefix: "没读到库的位置："
                        readonly property var rows: win.placeRows || ({})
                        readonly property var ep: win.exportPlace || ({})
                        lines: page.place.view ? [["数据目录", page.place.view.data_root || ""]] : []
                        // The library not read yet (or none): one line in the row's place.
                        Row {
                            objectName: "lib-place-line"
                            visible: (placeSec.rows.line || "") !== ""
                            spacing: 12
                            Text { width: 120; text: "库位置"; color: win.pal.secondary; font.pixelSize: 13 }
                            Text {
                                objectName: "place-line"
                                text: placeSec.rows.line || ""
                                color: win.pal.secondary
                                font.pixelSize: 12
                                Accessible.name: "库位置：" + text
                            }
                        }
                        PlaceRow {
                            win: page.win
                            width: parent.width
                            visible: placeSec.rows.hasLibrary === true && (placeSec.rows.line || "") === ""
                            row: placeSec.rows.library || ({})
                        }
                        // The gear part also takes a folder typed out.
                        Row {
                            visible: placeSec.rows.hasLibrary === true && (placeSec.rows.library || {}).expanded === true
                            spacing: 8
                            TextField {
                                objectName: "move-dest"
                                width: 360
                                placeholderText: "要搬到的文件夹"
                                Accessible.name: "要搬到的文件夹"
                                onTextEdited: win.act("move-dest", text)
                            }
                            Act { win: page.win; objectName: "move-start"; text: "搬到这里"; enabled: !win.placeBusy && (placeSec.rows.library || {}).enabled === true }
                        }
                        // 整理库: only while documents from before the dated folders are left.
                        Column {
                            objectName: "tidy-row"
                            visible: (placeSec.rows.tidy || {}).shown === true
                            width: parent.width
                            spacing: 4
                            Item {
                                width: parent.width
                                height: tidyGo.implicitHeight
                                Text { anchors.verticalCenter: parent.verticalCenter; text: "整理库"; color: win.pal.text; font.pixelSize: 14 }
                                Act {
                                    id: tidyGo
                                    anchors.right: parent.right
                                    win: page.win
                                    objectName: "tidy-start"
                                    text: "整理…"
                                    enabled: (placeSec.rows.tidy || {}).enabled === true
                                }
                            }
                            Text {
                                objectName: "tidy-hint"
                                width: parent.width
                                wrapMode: Text.Wrap
                                text: (placeSec.rows.tidy || {}).hint || ""
                                color: win.pal.muted
                                font.pixelSize: 12
                            }
                        }
                        PlaceRow {
                            win: page.win
                            width: parent.width
                            visible: placeSec.ep.state === 1
                            row: placeSec.rows.exports || ({})
                        }
                        Text {
                            objectName: "export-place-error"
                            visible: (placeSec.ep.state === 1 || placeSec.ep.state === 2) && (placeSec.ep.error || "") !== ""
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: placeSec.ep.error || ""
                            color: win.pal.danger
                            font.pixelSize: 12
                        }
                        // Why a place cannot change now, and what the last move left.
                        Repeater {
                            model: placeSec.rows.notes || []
                            delegate: Text {
                                objectName: "place-note-" + index
                                width: parent ? parent.width : 0
                                wrapMode: Text.Wrap
                                text: modelData
                                color: win.pal.secondary
                                font.pixelSize: 12
                            }
                        }
                        Text {
                            objectName: "place-notice"
                            visible: win.placeNotice !== ""
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: win.placeNotice
                            color: win.pal.secondary
                            font.pixelSize: 13
                        }
                    }
                    Section {
                        objectName: "settings-originals"
                        win: page.win
                        title: "原件"
                        slot: page.originals
                        failurePrefix: "没读到原件的设置："
                        // The switch's value once read, else the section's own read.
                        readonly property var row: win.originalsRow || ({})
                        readonly property string mode: row.control === true ? (row.on ? "copy" : "reference")
                                                       : page.originals.view ? page.originals.view.original : ""
                        lines: mode !== "" ? [["导入时", mode === "reference" ? "只记下原件在哪（引用）" : "复制一份原件进库"]] : []
                        OriginalsRow { win: page.win; width: parent.width }
                    }
                    BackupSection { win: page.win }
            }
            // 偏好: the kinds, then one kind's own and built-in entries.
            Column {
                id: prefsSec
                objectName: "settings-prefs"
                visible: win.settingsSection === 1
                width: parent.width
                spacing: 14
                readonly property var v: win.prefsView || ({})
                readonly property var open: v.open || null
                Text { objectName: "prefs-loading"; visible: prefsSec.v.kindsState === 0 && (prefsSec.v.groups || []).length === 0; text: "正在读…"; color: win.pal.secondary; font.pixelSize: 13 }
                Row {
                    visible: prefsSec.v.kindsState === 2 || prefsSec.v.listState === 2
                    spacing: 8
                    Text { anchors.verticalCenter: parent.verticalCenter; text: prefsSec.v.error || ""; color: win.pal.danger; font.pixelSize: 13 }
                    Act { win: page.win; objectName: "pref-retry"; text: "重试" }
                }
                Repeater {
                    model: prefsSec.open === null ? (prefsSec.v.groups || []) : []
                    // One group of kinds: its title over a wrapping row of 214 px cards.
                    delegate: Column {
                        width: prefsSec.width
                        spacing: 10
                        Text { leftPadding: 4; rightPadding: 4; text: modelData.group; color: win.pal.secondary; font.pixelSize: 13; font.weight: Font.DemiBold }
                        Flow {
                            width: parent.width
                            spacing: 10
                            Repeater {
                                model: modelData.kinds
                                delegate: Rectangle {
                                    objectName: "pref-card-" + modelData.kind
                                    width: 214; height: 38 + 28; radius: 12
                                    color: win.pal.surface
                                    border.color: kindHover.hovered || activeFocus ? win.pal.accent : win.pal.line
                                    activeFocusOnTab: true
                                    Accessible.name: modelData.label
                                    Accessible.description: modelData.title
                                    Accessible.role: Accessible.Button
                                    Keys.onReturnPressed: win.act("pref-kind", modelData.kind)
                                    HoverHandler { id: kindHover; cursorShape: Qt.PointingHandCursor }
                                    MouseArea { anchors.fill: parent; onClicked: win.act("pref-kind", modelData.kind) }
                                    IconTile {
                                        id: kindTile
                                        objectName: "pref-card-" + modelData.kind + "-tile"
                                        x: 14; anchors.verticalCenter: parent.verticalCenter
                                        win: page.win
                                        outline: modelData.icon || ""
                                    }
                                    Column {
                                        x: kindTile.x + kindTile.width + 12; anchors.verticalCenter: parent.verticalCenter
                                        width: Math.max(0, parent.width - x - 14)
                                        spacing: 2
                                        Text { objectName: "pref-card-" + modelData.kind + "-name"; width: parent.width; elide: Text.ElideRight; text: modelData.label; color: win.pal.text; font.pixelSize: 14; font.weight: Font.Medium }
                                        Text { objectName: "pref-card-" + modelData.kind + "-desc"; width: parent.width; elide: Text.ElideRight; text: modelData.title; color: win.pal.muted; font.pixelSize: 12 }
                                    }
                                }
                            }
                        }
                    }
                }
                Column {
                    visible: prefsSec.open !== null
                    width: parent.width
                    spacing: 10
                    Text {
                        objectName: "pref-back"
                        text: "‹ 全部偏好"
                        color: win.pal.accent2
                        font.pixelSize: 13
                        activeFocusOnTab: true
                        Accessible.name: "回到全部偏好"
                        Accessible.role: Accessible.Link
                        Keys.onReturnPressed: win.act("pref-back", "")
                        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("pref-back", "") }
                    }
                    Text { objectName: "pref-kind-title"; text: prefsSec.open ? prefsSec.open.label : ""; color: win.pal.text; font.pixelSize: 18; font.weight: Font.DemiBold }
                    Text { width: parent.width; wrapMode: Text.Wrap; text: prefsSec.open ? prefsSec.open.description : ""; color: win.pal.secondary; font.pixelSize: 13 }
                    Text { text: "我的"; color: win.pal.secondary; font.pixelSize: 12 }
                    Text {
                        objectName: "pref-new"
                        text: "＋ 新建一条"
                        color: win.pal.accent
                        font.pixelSize: 14
                        opacity: prefsSec.ed && prefsSec.ed.saving ? 0.5 : 1
                        activeFocusOnTab: true
                        Accessible.name: "新建一条"
                        Accessible.role: Accessible.Button
                        Keys.onReturnPressed: win.act("pref-new", "")
                        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("pref-new", "") }
                    }
                    Loader { width: parent.width; height: item ? item.height : 0; active: prefsSec.ed !== null && prefsSec.ed.target === "new"; sourceComponent: prefEditor }
                    Text {
                        objectName: "pref-mine-empty"
                        visible: prefsSec.open !== null && prefsSec.v.listState === 1 && prefsSec.open.mine.length === 0
                        width: parent.width; wrapMode: Text.Wrap
                        text: prefsSec.open ? prefsSec.open.emptyMine : ""
                        color: win.pal.muted; font.pixelSize: 13
                    }
                    // The user's own entries: 编辑 opens the editor under the row,
                    // 删除 asks first.
                    Repeater {
                        model: prefsSec.open ? prefsSec.open.mine : []
                        delegate: Column {
                            id: mineRow
                            width: prefsSec.width
                            spacing: 6
                            readonly property bool removing: prefsSec.ed !== null && prefsSec.ed.target === "delete" && prefsSec.ed.slug === modelData.slug
                            readonly property bool busy: (prefsSec.ed !== null && prefsSec.ed.saving) || (prefsSec.v.words !== undefined && prefsSec.v.words.importSlug === modelData.slug)
                            Row {
                                spacing: 8
                                Text { objectName: "pref-name-" + modelData.slug; anchors.verticalCenter: parent.verticalCenter; width: 260; elide: Text.ElideRight; text: modelData.name; color: win.pal.text; font.pixelSize: 14 }
                                Text { objectName: "pref-count-" + modelData.slug; visible: (modelData.count || "") !== ""; anchors.verticalCenter: parent.verticalCenter; text: modelData.count || ""; color: win.pal.muted; font.pixelSize: 12 }
                                Act { win: page.win; visible: !mineRow.removing; enabled: !mineRow.busy; objectName: "pref-edit-" + modelData.slug; act: "pref-edit"; arg: modelData.slug; text: "编辑"; ghost: true }
                                Act { win: page.win; visible: !mineRow.removing; enabled: !mineRow.busy; objectName: "pref-rm-" + modelData.slug; act: "pref-rm"; arg: modelData.slug; text: "删除"; ghost: true }
                                Act { win: page.win; visible: mineRow.removing; enabled: !mineRow.busy; objectName: "pref-rm-yes-" + modelData.slug; act: "pref-rm-yes"; arg: modelData.slug; danger: true; text: mineRow.busy ? "正在删除…" : "确定删除" }
                                Act { win: page.win; visible: mineRow.removing; enabled: !mineRow.busy; objectName: "pref-rm-no-" + modelData.slug; act: "pref-rm-no"; arg: modelData.slug; text: "取消"; ghost: true }
                            }
                            Text { visible: mineRow.removing && prefsSec.ed.error !== ""; text: prefsSec.ed ? prefsSec.ed.error : ""; color: win.pal.danger; font.pixelSize: 13 }
                            Loader { width: parent.width; height: item ? item.height : 0; active: prefsSec.ed !== null && prefsSec.ed.target === "edit" && prefsSec.ed.slug === modelData.slug; sourceComponent: prefEditor }
                        }
                    }
                    Text { visible: prefsSec.open !== null && prefsSec.open.builtins; text: "内置"; color: win.pal.secondary; font.pixelSize: 12 }
                    Rows { objectName: "pref-builtin"; win: page.win; rows: prefsSec.open && prefsSec.open.builtins ? prefsSec.open.builtin.map(function (r) { return { title: r.name, sub: r.slug, path: "builtin:" + r.slug } }) : []; rowId: "pref-builtin"; openAct: "pref-entry" }
                    // A built-in entry, read-only, with 改一份.
                    Rectangle {
                        id: viewBox
                        objectName: "pref-entry"
                        visible: prefsSec.ed !== null && prefsSec.ed.target === "view"
                        width: parent.width
                        height: viewCol.implicitHeight + 28
                        radius: 10
                        color: win.pal.surface
                        border.color: win.pal.accent
                        Column {
                            id: viewCol
                            x: 14; y: 14
                            width: parent.width - 28
                            spacing: 8
                            Row {
                                spacing: 10
                                Text { anchors.verticalCenter: parent.verticalCenter; text: "内容"; color: win.pal.muted; font.pixelSize: 12 }
                                Text { anchors.verticalCenter: parent.verticalCenter; text: "只读"; color: win.pal.muted; font.pixelSize: 12 }
                                Act { win: page.win; objectName: "pref-view-copy"; text: "复制"; ghost: true; onClicked: { viewText.selectAll(); viewText.copy(); viewText.deselect() } }
                            }
                            TextEdit {
                                id: viewText
                                objectName: "pref-view"
                                width: parent.width
                                wrapMode: Text.Wrap
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                text: prefsSec.ed ? prefsSec.ed.content : ""
                                color: win.pal.text
                                font.pixelSize: 13
                                Accessible.name: "内容（只读）"
                            }
                            Text { text: prefsSec.statusLine; color: prefsSec.statusDanger ? win.pal.danger : win.pal.muted; font.pixelSize: 13 }
                            Act { win: page.win; objectName: "pref-copy"; text: "改一份"; enabled: prefsSec.ed !== null && prefsSec.ed.state === 1 }
                        }
                    }
                }
                readonly property var ed: v.editor || null
                // 正在读… while an entry is read, its failure after.
                readonly property string statusLine: !ed ? " " : ed.target === "view" && ed.error !== "" ? ed.error
                    : (ed.target === "edit" || ed.target === "view") && ed.state === 0 ? "正在读…"
                    : (ed.target === "edit" || ed.target === "view") && ed.state === 2 ? (ed.failure || " ") : " "
                readonly property bool statusDanger: ed !== null && (ed.state === 2 || (ed.target === "view" && ed.error !== ""))
                // The editable form: a new entry or one of the user's own.
                Component {
                    id: prefEditor
                    Rectangle {
                        id: edRoot
                        readonly property var e: prefsSec.ed
                        readonly property bool busy: !e || e.saving || e.state !== 1 || (prefsSec.v.words && prefsSec.v.words.importing === true)
                        property real serial: -1
                        function refill() {
                            if (!e || e.fillSerial === serial) return
                            serial = e.fillSerial
                            nameField.text = e.name
                            contentArea.text = e.content
                            if (e.target === "new") nameField.forceActiveFocus()
                        }
                        onEChanged: refill()
                        Component.onCompleted: refill()
                        objectName: "pref-editor"
                        width: parent ? parent.width : 0
                        height: edCol.implicitHeight + 28
                        radius: 10
                        color: win.pal.surface
                        border.color: win.pal.accent
                        Column {
                            id: edCol
                            x: 14; y: 14
                            width: parent.width - 28
                            spacing: 4
                            PrefAssist { win: page.win; width: parent.width }
                            Item { width: 1; height: 6; visible: (win.prefsAssist || {}).offered === true }
                            Text { text: "名字"; color: win.pal.muted; font.pixelSize: 12 }
                            TextField {
                                id: nameField
                                objectName: "pref-name"
                                width: Math.min(parent.width, 420)
                                placeholderText: prefsSec.open ? prefsSec.open.namePlaceholder : ""
                                enabled: !edRoot.busy
                                Accessible.name: "名字"
                                onTextEdited: win.act("pref-name", text)
                            }
                            PrefWords { win: page.win; part: "switch" }
                            Item { width: 1; height: 6 }
                            Text { text: "内容"; color: win.pal.muted; font.pixelSize: 12 }
                            TextArea {
                                id: contentArea
                                objectName: "pref-content"
                                width: parent.width
                                placeholderText: prefsSec.open ? prefsSec.open.contentPlaceholder : ""
                                height: Math.max(120, implicitHeight)
                                wrapMode: TextEdit.Wrap
                                enabled: !edRoot.busy
                                Accessible.name: "内容"
                                background: Rectangle { color: win.pal.sunken; border.color: win.pal.line; radius: 6 }
                                onTextChanged: if (activeFocus) win.act("pref-content", text)
                            }
                            Text { objectName: "pref-status"; text: prefsSec.statusLine; color: prefsSec.statusDanger ? win.pal.danger : win.pal.muted; font.pixelSize: 13 }
                            PrefWords { win: page.win; part: "io" }
                            Text { objectName: "pref-error"; visible: edRoot.e && edRoot.e.error !== ""; width: parent.width; wrapMode: Text.Wrap; text: edRoot.e ? edRoot.e.error : ""; color: win.pal.danger; font.pixelSize: 13 }
                            Row {
                                spacing: 8
                                Text { objectName: "pref-unsaved"; visible: edRoot.e && edRoot.e.unsaved; anchors.verticalCenter: parent.verticalCenter; text: "未保存的改动"; color: win.pal.muted; font.pixelSize: 13 }
                                Act { win: page.win; objectName: "pref-cancel"; text: "取消"; ghost: true; enabled: !(edRoot.e && edRoot.e.saving) }
                                Act {
                                    win: page.win
                                    objectName: "pref-save"
                                    text: edRoot.e && edRoot.e.saving ? "正在保存…" : "保存"
                                    enabled: edRoot.e !== null && !edRoot.e.saving && edRoot.e.unsaved
                                    highlighted: true
                                }
                            }
                        }
                    }
                }
            }
            // 插件: the paired browsers and the extension for installing by hand.
            BrowserExtSection {
                visible: win.settingsSection === 3
                width: parent.width
                win: page.win
            }
            // 引用: the citation style, chosen from varo's lists or a search.
            Section {
                id: citeSec
                objectName: "settings-cite"
                visible: win.settingsSection === 2
                win: page.win
                title: "引用格式"
                readonly property var cv: win.citeView || ({})
                Column {
                    width: parent.width
                    spacing: 8
                    Text { visible: citeSec.cv.state === 0; text: "正在读…"; color: win.pal.secondary; font.pixelSize: 13 }
                    Row {
                        visible: citeSec.cv.state === 2
                        spacing: 12
                        Text { anchors.verticalCenter: parent.verticalCenter; text: citeSec.cv.error || ""; color: win.pal.danger; font.pixelSize: 13 }
                        Act { win: page.win; objectName: "cite-retry"; text: "重试" }
                    }
                    Button {
                        objectName: "cite-select"
                        visible: citeSec.cv.state === 1
                        width: Math.min(parent.width, 420)
                        text: (citeSec.cv.trigger || "请选择") + "  ▾"
                        Accessible.name: "引用格式：" + (citeSec.cv.trigger || "请选择")
                        onClicked: win.act("cite-select", "")
                    }
                    // The GB/T 7714—2025 choices, the example, removal and
                    // addresses, below the picker.
                    Column {
                        readonly property var cs: win.citeSection
                        visible: !!cs && !citeSec.cv.open
                        width: parent.width
                        spacing: 8
                        Text { visible: !!parent.cs && parent.cs.note !== ""; text: parent.cs ? parent.cs.note : ""; color: win.pal.danger; font.pixelSize: 12 }
                        Row {
                            visible: !!parent.cs && !!parent.cs.sort
                            spacing: 8
                            Text { anchors.verticalCenter: parent.verticalCenter; text: "排序"; color: win.pal.text; font.pixelSize: 13 }
                            Act {
                                win: page.win
                                objectName: "cite-gbt-numeric"
                                text: "顺序编码"
                                highlighted: !!parent.parent.cs && !!parent.parent.cs.sort && !parent.parent.cs.sort.author_date
                                enabled: !!parent.parent.cs && !parent.parent.cs.busy && !highlighted
                            }
                            Act {
                                win: page.win
                                objectName: "cite-gbt-author-date"
                                text: "著者-出版年"
                                highlighted: !!parent.parent.cs && !!parent.parent.cs.sort && parent.parent.cs.sort.author_date
                                enabled: !!parent.parent.cs && !parent.parent.cs.busy && !highlighted
                            }
                        }
                        Column {
                            visible: !!parent.cs && !!parent.cs.western
                            CheckBox {
                                objectName: "cite-western"
                                text: "全部用西文术语"
                                checked: !!parent.parent.cs && !!parent.parent.cs.western && parent.parent.cs.western.checked
                                enabled: !!parent.parent.cs && !parent.parent.cs.busy
                                onToggled: win.act("cite-western", checked ? "1" : "0")
                            }
                            Text { text: "文献以西文为主时勾：ed.、et al.、References"; color: win.pal.muted; font.pixelSize: 12 }
                        }
                        Row {
                            spacing: 8
                            Text {
                                objectName: "cite-preview"
                                width: Math.min(implicitWidth, 620)
                                wrapMode: Text.Wrap
                                text: parent.parent.cs ? parent.parent.cs.preview.text : ""
                                color: parent.parent.cs && parent.parent.cs.preview.failed ? win.pal.danger : win.pal.muted
                                font.pixelSize: 12
                            }
                            Act { visible: !!parent.parent.cs && parent.parent.cs.preview.failed; win: page.win; objectName: "cite-preview-retry"; text: "再排一次"; ghost: true }
                        }
                        Column {
                            visible: !!parent.cs && !!parent.cs.remove
                            spacing: 4
                            Act {
                                visible: !!parent.parent.cs && !!parent.parent.cs.remove && !parent.parent.cs.remove.asking
                                win: page.win; objectName: "cite-remove"; text: "删除这份格式"; ghost: true
                                enabled: !!parent.parent.cs && !parent.parent.cs.busy
                            }
                            Text { visible: !!parent.parent.cs && !!parent.parent.cs.remove && parent.parent.cs.remove.asking; text: "删除这份格式？删了改回 APA 第 7 版。"; color: win.pal.muted; font.pixelSize: 12 }
                            Row {
                                visible: !!parent.parent.cs && !!parent.parent.cs.remove && parent.parent.cs.remove.asking
                                spacing: 8
                                Act { win: page.win; objectName: "cite-remove-yes"; text: "删除"; danger: true; enabled: !!parent.parent.parent.cs && !parent.parent.parent.cs.busy }
                                Act { win: page.win; objectName: "cite-remove-no"; text: "取消"; ghost: true }
                            }
                        }
                        Column {
                            CheckBox {
                                objectName: "cite-urls"
                                text: "印刷版文章也写网址"
                                checked: !!parent.parent.cs && parent.parent.cs.urls
                                enabled: !!parent.parent.cs && !parent.parent.cs.busy
                                onToggled: win.act("cite-urls", checked ? "1" : "0")
                            }
                            Text { text: "期刊、杂志、报纸文章默认不写网址；网页总会写。"; color: win.pal.muted; font.pixelSize: 12 }
                        }
                    }
                    Rectangle {
                        objectName: "select-popup"
                        visible: !!citeSec.cv.open
                        width: Math.min(parent.width, 560)
                        height: 360
                        radius: 8
                        color: win.pal.raised
                        border.color: win.pal.line
                        Column {
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 6
                            TextField {
                                objectName: "cite-search"
                                width: parent.width
                                placeholderText: "搜索..."
                                Accessible.name: "搜索引用格式"
                                onTextEdited: win.act("cite-query", text)
                            }
                            ListView {
                                // A virtual list: only the rows in view are made.
                                width: parent.width
                                height: parent.height - 48
                                clip: true
                                model: (win.citeView && win.citeView.rows) ? win.citeView.rows : []
                                // A few screens of rows kept ready, so a reveal can reach them.
                                cacheBuffer: 1200
                                delegate: Rectangle {
                                    objectName: modelData.head ? "" : modelData.id
                                    property string text: modelData.text
                                    width: ListView.view.width
                                    height: modelData.head ? 24 : 30
                                    color: !modelData.head && (hover.hovered || modelData.selected) ? win.pal.sunken : "transparent"
                                    Accessible.name: modelData.text
                                    HoverHandler { id: hover }
                                    MouseArea {
                                        anchors.fill: parent
                                        enabled: !modelData.head && !modelData.info
                                        onClicked: win.act("cite-pick", modelData.at)
                                    }
                                    Row {
                                        anchors.verticalCenter: parent.verticalCenter
                                        x: 8
                                        spacing: 8
                                        Text { text: modelData.current ? "✓" : ""; width: 12; color: win.pal.accent; font.pixelSize: 13 }
                                        Text {
                                            text: modelData.text
                                            color: modelData.head ? win.pal.secondary : modelData.info ? win.pal.muted : win.pal.text
                                            font.pixelSize: modelData.head ? 12 : 13
                                        }
                                        Text { text: modelData.detail || ""; color: win.pal.muted; font.pixelSize: 12 }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // 复制引文: how a copied citation is written.
            Section {
                id: citeCopySec
                objectName: "settings-cite-copy"
                visible: win.settingsSection === 2 && !!win.citeCopy
                win: page.win
                title: "复制引文"
                readonly property var cc: win.citeCopy || ({})
                Column {
                    spacing: 10
                    Text { text: "在素材页勾选后按 Ctrl+Shift+C、或点文献信息卡上的「引用」时用。"; color: win.pal.secondary; font.pixelSize: 12 }
                    Row {
                        spacing: 12
                        Text { width: 220; anchors.verticalCenter: parent.verticalCenter; text: "语言"; color: win.pal.text; font.pixelSize: 13 }
                        Button {
                            objectName: "cite-locale"
                            text: (citeCopySec.cc.localeLabel || "") + "  ▾"
                            Accessible.name: "引文语言：" + (citeCopySec.cc.localeLabel || "")
                            enabled: !citeCopySec.cc.busy
                            onClicked: localeMenu.open()
                            Menu {
                                id: localeMenu
                                objectName: "dropdown-menu:cite-locale"
                                y: parent.height
                                Repeater {
                                    model: citeCopySec.cc.locales || []
                                    delegate: MenuItem {
                                        objectName: "cite-locale-" + index
                                        text: modelData.label
                                        Accessible.name: modelData.label
                                        onTriggered: win.act("cite-locale", modelData.code)
                                    }
                                }
                            }
                        }
                    }
                    Row {
                        spacing: 12
                        opacity: citeCopySec.cc.busy ? 0.5 : 1
                        Column {
                            width: 220
                            anchors.verticalCenter: parent.verticalCenter
                            Text { text: "复制为 HTML"; color: win.pal.text; font.pixelSize: 13 }
                            Text { text: "粘到网页编辑器时才用。"; color: win.pal.secondary; font.pixelSize: 12 }
                        }
                        Segments {
                            win: page.win
                            items: [["cite-html-on", "开", citeCopySec.cc.html === true, !citeCopySec.cc.busy],
                                    ["cite-html-off", "关", citeCopySec.cc.html !== true, !citeCopySec.cc.busy]]
                        }
                    }
                }
            }
            // AI
            Section {
                id: aiSec
                objectName: "settings-ai"
                visible: win.settingsSection === 4
                win: page.win
                title: "AI 引擎"
                readonly property var e: win.engineSection || ({})
                Column {
                    width: parent.width
                    spacing: 10
                    Text { objectName: "engine-summary"; visible: text !== ""; text: aiSec.e.summary || ""; color: win.pal.text; font.pixelSize: 14 }
                    Row {
                        spacing: 12
                        Repeater {
                            model: (aiSec.e.cards || [])
                            delegate: Rectangle {
                                objectName: "engine-" + modelData.side
                                width: 260; height: cardCol.implicitHeight + 24
                                radius: 10
                                color: win.pal.surface
                                border.color: modelData.selected ? win.pal.accent : win.pal.line
                                Column {
                                    id: cardCol
                                    x: 12; y: 12
                                    width: parent.width - 24
                                    spacing: 6
                                    Rectangle {
                                        objectName: "engine-pick-" + modelData.side
                                        width: parent.width; height: 24; color: "transparent"
                                        activeFocusOnTab: true
                                        Accessible.name: modelData.title
                                        Accessible.role: Accessible.RadioButton
                                        Keys.onReturnPressed: win.act("engine-pick-" + modelData.side, "")
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: (modelData.selected ? "◉ " : "○ ") + modelData.title
                                            color: win.pal.text
                                            font.pixelSize: 14
                                        }
                                        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("engine-pick-" + modelData.side, "") }
                                    }
                                    Text {
                                        objectName: "engine-status-" + modelData.side
                                        visible: text !== ""
                                        text: modelData.status
                                        font.pixelSize: 12
                                        color: modelData.tone === "ok" ? win.pal.success : modelData.tone === "danger" ? win.pal.danger
                                             : modelData.tone === "warn" ? win.pal.warning : win.pal.muted
                                    }
                                    Row {
                                        spacing: 8
                                        Act { win: page.win; objectName: "engine-detect-" + modelData.side; visible: modelData.detect; enabled: modelData.detectEnabled; text: "检测" }
                                        Act { win: page.win; objectName: modelData.wayId === "" ? "engine-way-none" : modelData.wayId; visible: modelData.wayId !== ""; enabled: modelData.wayEnabled; text: modelData.wayLabel; ghost: true }
                                    }
                                }
                            }
                        }
                    }
                    Text { objectName: "engine-description"; visible: text !== ""; text: aiSec.e.description || ""; color: win.pal.secondary; font.pixelSize: 12 }
                    Row {
                        visible: (aiSec.e.message || "") !== ""
                        spacing: 8
                        Text { objectName: "engine-message"; anchors.verticalCenter: parent.verticalCenter; text: aiSec.e.message || ""; color: win.pal.danger; font.pixelSize: 13 }
                        Act { win: page.win; objectName: "engine-retry"; visible: aiSec.e.retry === true; text: "重试" }
                    }
                    Text {
                        objectName: "engine-more"
                        text: (aiSec.e.moreOpen ? "▾ " : "▸ ") + "更多设置"
                        color: win.pal.secondary
                        font.pixelSize: 12
                        activeFocusOnTab: true
                        Accessible.name: "更多设置"
                        Accessible.role: Accessible.Button
                        Keys.onReturnPressed: win.act("engine-more", "")
                        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: win.act("engine-more", "") }
                    }
                    Column {
                        objectName: "engine-kinds"
                        visible: aiSec.e.moreOpen === true
                        spacing: 8
                        Text { text: "扫描件与图片、录音单独选"; color: win.pal.secondary; font.pixelSize: 12 }
                        Repeater {
                            model: aiSec.e.kinds || []
                            delegate: Column {
                                spacing: 4
                                Row {
                                    spacing: 8
                                    Text { width: 112; anchors.verticalCenter: parent.verticalCenter; text: modelData.label; color: win.pal.text; font.pixelSize: 14 }
                                    Segments { win: page.win; items: modelData.buttons }
                                }
                                Text { visible: modelData.message !== ""; width: 520; wrapMode: Text.Wrap; text: modelData.message; color: win.pal.danger; font.pixelSize: 12 }
                            }
                        }
                    }
                    Rectangle {
                        id: confirmBox
                        objectName: "engine-confirm"
                        readonly property var c: aiSec.e.confirm || null
                        visible: c !== null
                        width: parent.width; height: confirmCol.implicitHeight + 24
                        radius: 8
                        color: "transparent"
                        border.color: win.pal.line
                        Column {
                            id: confirmCol
                            x: 12; y: 12
                            width: parent.width - 24
                            spacing: 8
                            Text { width: parent.width; wrapMode: Text.Wrap; text: confirmBox.c ? confirmBox.c.first : ""; color: win.pal.text; font.pixelSize: 13 }
                            Text { width: parent.width; wrapMode: Text.Wrap; visible: text !== ""; text: confirmBox.c ? confirmBox.c.second : ""; color: win.pal.warning; font.pixelSize: 12 }
                            Row {
                                spacing: 8
                                Act { win: page.win; objectName: "engine-switch-ok"; text: "确认切换"; enabled: confirmBox.c ? confirmBox.c.ok : false }
                                Act { win: page.win; objectName: "engine-switch-cancel"; text: "取消"; ghost: true }
                            }
                        }
                    }
                }
            }
            HotwordsCard { visible: win.settingsSection === 4; win: page.win }
            LocalOnlyCard { visible: win.settingsSection === 4; win: page.win }
            // 关于
            Column {
                visible: win.settingsSection === 5
                width: parent.width
                spacing: 20
                    Section {
                        objectName: "settings-about"
                        win: page.win
                        title: "关于"
                        // The identity row: the name, the version (a click copies it)
                        // and the tagline.
                        Row {
                            objectName: "about-identity"
                            spacing: 14
                            Rectangle {
                                width: 46; height: 46; radius: 12
                                color: win.pal.accentTint
                                Text { anchors.centerIn: parent; text: "v"; color: win.pal.accent; font.pixelSize: 24; font.weight: Font.Bold }
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 3
                                Row {
                                    spacing: 8
                                    Text { objectName: "version-line"; text: "varo"; color: win.pal.text; font.pixelSize: 16; font.weight: Font.Bold }
                                    Text {
                                        objectName: "about-version"
                                        text: "v" + win.version
                                        color: versionHover.hovered ? win.pal.text : win.pal.muted
                                        font.pixelSize: 12
                                        activeFocusOnTab: true
                                        Accessible.name: "版本 v" + win.version + "，点一下复制"
                                        Accessible.role: Accessible.Button
                                        Keys.onReturnPressed: win.act("about-version", "")
                                        HoverHandler { id: versionHover; cursorShape: Qt.PointingHandCursor }
                                        MouseArea { anchors.fill: parent; onClicked: win.act("about-version", "") }
                                    }
                                }
                                Text { text: "你的 AI 知识库"; color: win.pal.secondary; font.pixelSize: 12 }
                            }
                        }
                        // 软件更新: the Updater's state and its one action.
                        Row {
                            objectName: "update-row"
                            spacing: 12
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "软件更新"
                                color: win.pal.text
                                font.pixelSize: 13
                            }
                            Text {
                                objectName: "update-status"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: text !== ""
                                width: Math.min(implicitWidth, 420)
                                wrapMode: Text.Wrap
                                text: (win.updateRow || {}).status || ""
                                color: win.pal.secondary
                                font.pixelSize: 13
                            }
                            Button {
                                objectName: "upd-act"
                                Accessible.name: text
                                visible: ((win.updateRow || {}).button || "") !== ""
                                text: (win.updateRow || {}).button || ""
                                onClicked: win.updateActRequested()
                                Keys.onReturnPressed: clicked()
                            }
                        }
                        // 诊断日志: open the folder or export the logs.
                        Row {
                            objectName: "about-logs"
                            spacing: 12
                            readonly property bool exporting: (win.aboutView || {}).exporting === true
                            Text { anchors.verticalCenter: parent.verticalCenter; text: "诊断日志"; color: win.pal.text; font.pixelSize: 14 }
                            Text {
                                objectName: "about-logs-busy"
                                visible: parent.exporting
                                anchors.verticalCenter: parent.verticalCenter
                                text: "正在导出…"
                                color: win.pal.secondary
                                font.pixelSize: 12
                            }
                            Repeater {
                                model: parent.exporting ? [] : [["about-logs-open", "打开文件夹"], ["·", ""], ["about-logs-export", "导出日志"]]
                                delegate: Text {
                                    objectName: modelData[1] !== "" ? modelData[0] : ""
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData[1] !== "" ? modelData[1] : "·"
                                    color: logHover.hovered && modelData[1] !== "" ? win.pal.text : win.pal.secondary
                                    font.pixelSize: 12
                                    activeFocusOnTab: modelData[1] !== ""
                                    Accessible.name: text
                                    Accessible.role: modelData[1] !== "" ? Accessible.Link : Accessible.StaticText
                                    Keys.onReturnPressed: if (modelData[1] !== "") win.act(modelData[0], "")
                                    HoverHandler { id: logHover; cursorShape: modelData[1] !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor }
                                    MouseArea { anchors.fill: parent; enabled: modelData[1] !== ""; onClicked: win.act(modelData[0], "") }
                                }
                            }
                        }
                        // The product's public pages.
                        Flow {
                            objectName: "about-links"
                            width: Math.min(parent.width, 560)
                            spacing: 8
                            Repeater {
                                model: (win.aboutView || {}).links || []
                                delegate: Row {
                                    spacing: 8
                                    Text { visible: index > 0; text: "·"; color: win.pal.secondary; font.pixelSize: 12 }
                                    Text {
                                        objectName: modelData.id
                                        text: modelData.label
                                        color: linkHover.hovered ? win.pal.text : win.pal.secondary
                                        font.pixelSize: 12
                                        activeFocusOnTab: true
                                        Accessible.name: modelData.label
                                        Accessible.role: Accessible.Link
                                        Keys.onReturnPressed: win.act("about-link", modelData.id)
                                        HoverHandler { id: linkHover; cursorShape: Qt.PointingHandCursor }
                                        MouseArea { anchors.fill: parent; onClicked: win.act("about-link", modelData.id) }
                                    }
                                }
                            }
                        }
                    }
            }
        }
    }
}
