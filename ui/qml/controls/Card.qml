import QtQuick

// `card`: a panel-coloured box with a border and 16 pixels inside.
Rectangle {
    default property alias content: inner.data
    property alias spacing: inner.spacing

    implicitWidth: inner.implicitWidth + 2 * Theme.s4
    implicitHeight: inner.implicitHeight + 2 * Theme.s4
    color: Theme.panel
    radius: Theme.radiusCard
    border.width: 1
    border.color: Theme.line

    Column {
        id: inner
        x: Theme.s4
        y: Theme.s4
        width: parent.width - 2 * Theme.s4
        spacing: Theme.s2
    }
}
