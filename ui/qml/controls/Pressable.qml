import QtQuick

// Something to press that is not a push button for assistive technology (a tab,
// a link): mouse, Space, Enter and the accessibility press action all click it.
Item {
    id: pressable

    property string text
    // Focus that came from a press of the mouse draws no ring.
    property bool focusByMouse: false
    signal clicked()

    activeFocusOnTab: true
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: clicked()
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onActiveFocusChanged: if (!activeFocus) focusByMouse = false

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler {
        onTapped: {
            pressable.focusByMouse = true;
            pressable.forceActiveFocus(Qt.MouseFocusReason);
            pressable.clicked();
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 4
        color: "transparent"
        border.width: 2
        border.color: Theme.focus
        visible: pressable.activeFocus && !pressable.focusByMouse
    }
}
