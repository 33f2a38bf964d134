import QtQuick

// Underlined text that acts on activation without leaving the window.
Pressable {
    id: link

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.Link

    Text {
        id: label
        textFormat: Text.PlainText
        text: link.text
        color: Theme.text
        font.pixelSize: Theme.bodySize
        font.underline: true
        Accessible.ignored: true
    }
}
