import QtQuick

// The frame of every dialog: a backdrop over the window, a box named by its
// title, "✕" (named "Fermer"), Escape and a press on the backdrop all ask the
// owner to close it; the dialog never closes itself.
Rectangle {
    id: modal

    property string title
    property bool wide: false
    default property alias content: body.data
    signal closeRequested()

    anchors.fill: parent
    z: Theme.zDialog
    color: Theme.backdrop
    focus: true

    Keys.onEscapePressed: modal.closeRequested()
    Component.onCompleted: box.forceActiveFocus()

    MouseArea {
        // A press on the backdrop itself, outside the box.
        anchors.fill: parent
        onPressed: modal.closeRequested()
    }

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: Math.min(modal.wide ? 900 : 560, modal.width - 2 * Theme.s4)
        height: Math.min(frame.contentHeight + 2 * Theme.s5, modal.height * 0.9)
        color: Theme.panel
        radius: Theme.radiusDialog
        border.width: 1
        border.color: Theme.line
        focus: true
        Keys.onEscapePressed: modal.closeRequested()

        Accessible.role: Accessible.Dialog
        Accessible.name: modal.title

        MouseArea {
            anchors.fill: parent // a press inside the box does not close it
        }

        Flickable {
            id: frame
            anchors.fill: parent
            anchors.margins: Theme.s5
            contentWidth: width
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: column
                width: frame.width
                spacing: Theme.s3

                Item {
                    width: parent.width
                    height: Math.max(heading.implicitHeight, close.implicitHeight)
                    Heading {
                        id: heading
                        level: 2
                        text: modal.title
                        anchors.left: parent.left
                        anchors.right: close.left
                        anchors.rightMargin: Theme.s2
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Btn {
                        id: close
                        text: "✕"
                        small: true
                        ghost: true
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.name: "Fermer"
                        onClicked: modal.closeRequested()
                    }
                }
                Column {
                    id: body
                    width: parent.width
                    spacing: Theme.s3
                }
            }
        }
    }
}
