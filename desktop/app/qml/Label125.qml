import QtQuick

// A 12.5 px text: pixel sizes are whole numbers, so the size is given in
// points at the 96 dots an inch that logical pixels stand for.
Text {
    font.pointSize: 12.5 * 72 / 96
}
