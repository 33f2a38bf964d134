import QtQuick
import QtQuick.Templates as T

// The keyboard focus ring: 2 pixels, 2 pixels outside the focused control. It
// shows wherever the keyboard is, whatever put it there (Tab, an arrow in a list,
// the program giving it back), but not on a control just clicked.
Rectangle {
    required property Item target
    // Follows the corners of the background it sits in, when that has some.
    property real targetRadius: (parent as Rectangle)?.radius ?? 0

    anchors.fill: parent
    anchors.margins: -4
    radius: targetRadius + 4
    color: "transparent"
    border.width: 2
    border.color: Theme.focus
    visible: target.activeFocus && (target as T.Control)?.focusReason !== Qt.MouseFocusReason
}
