import QtQuick
import QtQuick.Templates as T

// One emoji of a message's reactions with its count, outlined when the user's
// own is among them; pressing it adds or takes back the user's own.
T.Button {
    id: chip

    property bool mine: false
    property string emoji
    property int count: 0

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(26, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.s2
    rightPadding: Theme.s2
    topPadding: 2
    bottomPadding: 2
    focusPolicy: Qt.StrongFocus
    font.pixelSize: Theme.small

    Accessible.role: Accessible.Button
    Accessible.checkable: true
    Accessible.checked: chip.mine
    Accessible.onPressAction: chip.clicked()
    Keys.onReturnPressed: chip.clicked()
    Keys.onEnterPressed: chip.clicked()

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    // The emoji in the emoji font, its count in the text's.
    contentItem: Row {
        spacing: Theme.s1
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: chip.emoji
            font.family: Theme.emoji
            font.pixelSize: chip.font.pixelSize
            Accessible.ignored: true
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: chip.count
            font: chip.font
            color: Theme.text
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        radius: height / 2
        color: chip.mine ? Theme.mine : Theme.panel2
        border.width: chip.mine ? 2 : 1
        border.color: chip.mine ? Theme.focus : hover.hovered ? Theme.muted : Theme.line
        FocusRing { target: chip }
    }
}
