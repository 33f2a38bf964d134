import QtQuick

// A side panel's level-2 heading, with "✕" to close the panel (needed when it
// floats over the conversation and hides its toggles).
Item {
    id: title

    property string text
    signal closeRequested()

    implicitHeight: Math.max(heading.implicitHeight, close.implicitHeight)

    Heading {
        id: heading
        level: 2
        anchors.left: parent.left
        anchors.right: close.left
        anchors.verticalCenter: parent.verticalCenter
        text: title.text
    }
    Btn {
        id: close
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "✕"
        small: true
        ghost: true
        Accessible.name: "Fermer le panneau"
        onClicked: title.closeRequested()
    }
}
