import QtQuick

// The keyboard focus ring: 2 pixels, 2 pixels outside the focused control.
Rectangle {
    required property Item target
    property real targetRadius: parent && parent.radius !== undefined ? parent.radius : 0

    anchors.fill: parent
    anchors.margins: -4
    radius: targetRadius + 4
    color: "transparent"
    border.width: 2
    border.color: Theme.focus
    visible: target.visualFocus || (target.activeFocus && target.focusReason === Qt.TabFocusReason)
}
