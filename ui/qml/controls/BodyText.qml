import QtQuick

// Body text; `muted` for secondary text. Exposed to assistive technology.
Text {
    textFormat: Text.PlainText
    property bool muted: false

    color: muted ? Theme.muted : Theme.text
    font.pixelSize: Theme.bodySize
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
