import QtQuick

// A heading of level 1, 2 or 3, exposed as such to assistive technology.
Text {
    textFormat: Text.PlainText
    property int level: 1

    color: Theme.text
    font.pixelSize: level === 1 ? Theme.h1 : level === 2 ? Theme.h2 : Theme.h3
    font.weight: Font.DemiBold
    lineHeight: 1.2
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
