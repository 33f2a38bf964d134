import QtQuick

// `code`: a code in the monospace font, bold, in a dashed seal-red box; one click
// selects it whole, so it can be copied at once.
Rectangle {
    id: box

    property string code

    implicitHeight: field.implicitHeight + 2 * Theme.s3
    radius: Theme.radiusField
    color: Theme.bg
    border.width: 1
    border.color: Theme.seal

    TextInput {
        id: field
        anchors.fill: parent
        anchors.margins: Theme.s3
        text: box.code
        readOnly: true
        selectByMouse: true
        horizontalAlignment: TextInput.AlignHCenter
        color: Theme.text
        selectionColor: Theme.focus
        selectedTextColor: Theme.bg
        font.family: Theme.mono
        font.pixelSize: Math.round(1.15 * Theme.rem)
        font.weight: Font.DemiBold
        font.letterSpacing: 0.05 * 1.15 * Theme.rem
        Accessible.role: Accessible.EditableText
        Accessible.name: "Code"
        Accessible.readOnly: true
        onActiveFocusChanged: if (activeFocus) selectAll()
        TapHandler { onTapped: { field.forceActiveFocus(); field.selectAll(); } }
    }
}
