import QtQuick

// `code`: a code in the monospace font, bold, in a dashed seal-red box; one click
// selects it whole, so it can be copied at once.
Rectangle {
    id: box

    property string code

    implicitHeight: field.implicitHeight + 2 * Theme.s3
    radius: Theme.radiusField
    color: Theme.bg

    // The dashed border (a rectangle draws only solid ones).
    Canvas {
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const context = getContext("2d");
            context.reset();
            context.strokeStyle = Theme.seal;
            context.lineWidth = 1.5;
            context.setLineDash([4, 3]);
            context.beginPath();
            context.roundedRect(0.75, 0.75, width - 1.5, height - 1.5, box.radius, box.radius);
            context.stroke();
        }
        Accessible.ignored: true
    }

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
