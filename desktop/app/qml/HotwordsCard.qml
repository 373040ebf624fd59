import QtQuick
import QtQuick.Controls

// 热词表 in the AI section: which of the user's hot-word tables speech
// transcription favours, or none; the tables themselves are kept under 偏好.
Section {
    id: card
    objectName: "settings-hotwords"
    title: "热词表"
    readonly property var h: (win.engineSection && win.engineSection.hot) || ({})
    Row {
        spacing: 12
        topPadding: 10
        bottomPadding: 10
        Segments {
            objectName: "engine-hotwords"
            anchors.verticalCenter: parent.verticalCenter
            win: card.win
            opacity: card.h.clickable === true ? 1 : 0.5
            items: card.h.chips || []
        }
        Act { win: card.win; objectName: "engine-hotwords-manage"; text: "管理热词表"; ghost: true }
    }
}
