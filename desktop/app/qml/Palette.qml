import QtQuick

// The colour set every page and region draws with, light or dark.
QtObject {
    property bool dark: false
    readonly property color window: dark ? "#17161A" : "#F5F2EC"
    readonly property color surface: dark ? "#222127" : "#FFFFFF"
    readonly property color sunken: dark ? "#2B2A31" : "#EFEAE1"
    readonly property color raised: dark ? "#38373F" : "#FFFFFF"
    readonly property color text: dark ? "#ECEAE3" : "#23201B"
    readonly property color secondary: dark ? "#A29C92" : "#6A6459"
    readonly property color muted: dark ? "#7A746A" : "#8C8476"
    readonly property color strong: dark ? "#FFFFFF" : "#1E1A12"
    readonly property real lineAlpha: dark ? 0.12 : 0.10
    readonly property color line: Qt.rgba(strong.r, strong.g, strong.b, lineAlpha)
    readonly property color accent: dark ? "#5BAAA2" : "#2E8079"
    readonly property color accent2: dark ? "#7CC0B8" : "#1F6660"
    readonly property color accent3: dark ? "#2A7770" : "#276F69"
    readonly property color accent4: dark ? "#318A82" : "#215F5A"
    readonly property color accent5: dark ? "#246761" : "#1B504C"
    readonly property real tintAlpha: dark ? 0.16 : 0.11
    readonly property color accentTint: Qt.rgba(accent.r, accent.g, accent.b, tintAlpha)
    readonly property color success: dark ? "#34C07F" : "#1F9254"
    readonly property color warning: dark ? "#E0A94A" : "#8D5F16"
    readonly property color danger: dark ? "#E96D44" : "#BA3E0C"
    // The same words under the names the colour record gives them.
    readonly property color page: window
    readonly property color surfaceAlt: sunken
    readonly property color surfaceHigh: raised
    readonly property color textSecondary: secondary
    readonly property color textMuted: muted
    readonly property real accentAlpha: tintAlpha
    readonly property color alert: danger
    readonly property bool isDark: dark
}
