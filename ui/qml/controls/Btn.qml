import QtQuick
import QtQuick.Templates as T

// The one button of the screens: `btn`, and its `go`, `danger`, small and ghost forms.
T.Button {
    id: control

    property string variant: "" // "", "go" or "danger"
    property bool small: false
    property bool ghost: false

    implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, implicitHeight)
    implicitHeight: Math.max(small ? Theme.smallControlHeight : Theme.controlHeight,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: small ? Theme.s3 : Theme.s4
    rightPadding: leftPadding
    topPadding: Theme.s1
    bottomPadding: Theme.s1
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.5

    font.pixelSize: small ? Theme.smallButton : Theme.bodySize
    font.weight: Font.DemiBold

    // Screen readers press buttons through this (Qt Quick Controls has no handler).
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    // Enter presses a focused button, as Space does.
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    HoverHandler {
        id: hover
        cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ForbiddenCursor
    }

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: control.variant === "go" ? Theme.white
             : control.variant === "danger" ? Theme.danger : Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        // A label never shrinks nor is cut: where the button is narrower than its
        // words, they go on a second line.
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }

    background: Rectangle {
        radius: Theme.radius
        color: control.ghost || control.variant === "danger" ? "transparent"
             : control.variant === "go" ? (hover.hovered && control.enabled ? Theme.goHover : Theme.go)
             : control.down && !control.ghost ? Theme.line : Theme.panel2
        border.width: control.ghost ? 0 : 1
        border.color: control.variant === "go" ? Theme.go
                    : control.variant === "danger" ? Theme.danger
                    : hover.hovered && control.enabled ? Theme.muted : Theme.line

        FocusRing { target: control }
    }
}
