import QtQuick

// A red count, fully rounded; drawn only for a count above zero.
Rectangle {
    id: badge

    property int count: 0

    visible: count > 0
    implicitWidth: Math.max(implicitHeight, label.implicitWidth + 14)
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Theme.seal
    Accessible.ignored: true

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: badge.count
        color: Theme.white
        font.pixelSize: Theme.badgeSize
        font.weight: Font.Bold
    }
}
