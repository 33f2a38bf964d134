import QtQuick

// A name that leads its row (a requester, a company, a document): body size,
// bold, cut at the end when its row is too narrow.
Text {
    textFormat: Text.PlainText
    color: Theme.text
    font.pixelSize: Theme.bodySize
    font.weight: Font.Bold
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
