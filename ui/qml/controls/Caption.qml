import QtQuick

// A secondary line under a name or a title: small, muted, wrapped.
Text {
    textFormat: Text.PlainText
    color: Theme.muted
    font.pixelSize: Theme.small
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
