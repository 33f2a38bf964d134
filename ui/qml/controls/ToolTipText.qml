import QtQuick

// A small hover text above its parent.
Rectangle {
    property bool shown: false
    property alias text: label.text

    visible: shown && text.length > 0
    z: 10
    y: -height - 4
    width: label.implicitWidth + 2 * Theme.s2
    height: label.implicitHeight + Theme.s1
    radius: 4
    color: Theme.panel2
    border.width: 1
    border.color: Theme.line
    Accessible.ignored: true

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        color: Theme.text
        font.pixelSize: Theme.small
    }
}
