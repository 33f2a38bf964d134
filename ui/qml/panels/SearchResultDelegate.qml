import QtQuick
import QtQuick.Templates as T
import "../controls"

// One message found: its group and date, its sender, and one line of it with
// the words found marked.
T.ItemDelegate {
    id: result

    required property int index
    required property string groupName
    required property string sender
    required property string when
    required property string excerpt
    required property string accessibleText
    property bool current: false

    signal activated()

    implicitHeight: lines.implicitHeight + 2 * Theme.s2
    Accessible.role: Accessible.ListItem
    Accessible.name: accessibleText
    Accessible.selected: current
    Accessible.onPressAction: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()
    Keys.onSpacePressed: activated()
    onClicked: activated()

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    background: Rectangle {
        radius: Theme.radiusField
        color: result.current && result.activeFocus ? Theme.sealDim
             : result.current || hover.hovered ? Theme.panel2 : "transparent"
        FocusRing { target: result }
    }
    contentItem: Item { // qmllint disable
        implicitHeight: lines.implicitHeight
        Column {
            id: lines
            x: Theme.s3
            width: parent.width - 2 * Theme.s3
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Item {
                width: parent.width
                height: group.implicitHeight
                Text {
                    id: group
                    textFormat: Text.PlainText
                    width: parent.width - date.implicitWidth - Theme.s2
                    text: result.groupName
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.small
                    font.weight: Font.DemiBold
                    Accessible.ignored: true
                }
                Text {
                    id: date
                    textFormat: Text.PlainText
                    anchors.right: parent.right
                    text: result.when
                    color: Theme.muted
                    font.pixelSize: Theme.tiny
                    anchors.baseline: group.baseline
                    Accessible.ignored: true
                }
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: result.sender
                elide: Text.ElideRight
                color: Theme.muted
                font.pixelSize: Theme.tiny
                Accessible.ignored: true
            }
            Text {
                width: parent.width
                text: result.excerpt
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: Theme.muted
                font.pixelSize: Theme.small
                Accessible.ignored: true
            }
        }
    }
}
