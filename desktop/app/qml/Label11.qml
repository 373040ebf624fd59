import QtQuick

// An 11 px text in the colour given: the small print of tags and notes.
Text {
    font.pixelSize: 11
}
