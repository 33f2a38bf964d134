import QtQuick
import QtQuick.Templates as T

// The keyboard focus ring: 2 pixels, 2 pixels outside the focused control.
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
    visible: (target as T.Control)?.visualFocus
             || (target.activeFocus && target.focusReason === Qt.TabFocusReason)
}
