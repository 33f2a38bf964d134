import QtQuick

// A drawn document: an outline with a folded top right corner. Decorative.
Item {
    // The colour under the icon, which the fold cuts into.
    property color paper: Theme.panel

    width: 36
    height: 44
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 4
        border.width: 2
        border.color: Theme.muted
    }
    Rectangle {
        // The fold: a square in the colour underneath, lined on two sides.
        width: 12
        height: 12
        anchors.right: parent.right
        anchors.top: parent.top
        color: parent.paper
        Rectangle { width: 2; height: parent.height; color: Theme.muted }
        Rectangle { y: parent.height - 2; width: parent.width; height: 2; color: Theme.muted }
    }
}
