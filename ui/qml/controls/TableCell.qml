import QtQuick

// One cell of a table: text that wraps inside its column; `muted` and `mono`
// for the secondary and the fingerprint styles, `header` for a heading cell.
Text {
    textFormat: Text.PlainText
    property bool muted: false
    property bool mono: false
    property bool header: false

    wrapMode: mono ? Text.WrapAnywhere : Text.Wrap
    color: muted || header ? Theme.muted : Theme.text
    font.family: mono ? Theme.mono : Application.font.family
    font.pixelSize: mono ? Theme.badgeSize : header ? Theme.small : Theme.bodySize
    font.weight: header ? Font.DemiBold : Font.Normal
    Accessible.role: header ? Accessible.ColumnHeader : Accessible.Cell
    Accessible.name: text
}
