import QtQuick
import QtQuick.Templates as T
import "../controls"

// A group in the sidebar: its name, its kind below, and the badge of unread
// messages and pending requests at the right end.
T.AbstractButton {
    id: button

    property string groupName
    property string kind
    property int count: 0
    property bool isCurrent: false
    property bool mentioned: false

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(38, names.implicitHeight + 2 * Theme.s2)
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: groupName + ", " + kind + (count > 0 ? ", " + count + " nouveau(x)" : "") + (mentioned ? ", te mentionne" : "")
    Accessible.selected: isCurrent
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: Theme.radiusField
        color: button.isCurrent ? Theme.sealDim : hover.hovered ? Theme.panel2 : "transparent"
        FocusRing { target: button }
    }
    // Made at once rather than deferred: its parts size one another by id.
    contentItem: Item { // qmllint disable
        implicitHeight: names.implicitHeight
        Column {
            id: names
            x: Theme.s3
            width: parent.width - 2 * Theme.s3 - (badge.visible ? badge.width + Theme.s2 : 0) - (at.visible ? at.width + Theme.s1 : 0)
            anchors.verticalCenter: parent.verticalCenter
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: button.groupName
                elide: Text.ElideRight
                color: Theme.text
                font.pixelSize: Theme.bodySize
                Accessible.ignored: true
            }
            Text {
                textFormat: Text.PlainText
                text: button.kind
                color: Theme.muted
                font.pixelSize: Theme.tiny
                Accessible.ignored: true
            }
        }
        // An unread message names the user.
        Rectangle {
            id: at
            visible: button.mentioned
            width: height
            height: atSign.implicitHeight + 4
            radius: height / 2
            color: Theme.focus
            anchors.right: badge.visible ? badge.left : parent.right
            anchors.rightMargin: badge.visible ? Theme.s1 : Theme.s3
            anchors.verticalCenter: parent.verticalCenter
            Text {
                id: atSign
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "@"
                color: Theme.bg
                font.pixelSize: Theme.badgeSize
                font.weight: Font.Bold
                Accessible.ignored: true
            }
        }
        Badge {
            id: badge
            count: button.count
            anchors.right: parent.right
            anchors.rightMargin: Theme.s3
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
