pragma ComponentBehavior: Bound

import QtQuick
import "../controls"

// One message: a centred notice line, or a bubble (the user's own at the right)
// with the sender, the body of its kind, and the time.
Item {
    id: bubble

    required property int index
    required property string kind
    required property bool mine
    required property string sender
    required property string body
    required property string fileName
    required property string fileSize
    required property string fileStatus
    required property bool downloading
    required property string progressText
    required property string downloadText
    required property string downloadError
    required property string when
    required property string accessibleText
    required property bool firstUnread
    required property bool marked
    required property bool edited
    required property bool deleted
    required property string quoteId
    required property string quoteSender
    required property string quoteText
    required property bool quoteFromSender
    required property var reactions
    required property bool mentionsMe
    required property bool canEdit
    required property bool canDelete
    signal downloadRequested()
    signal importRequested()
    signal actionsRequested()
    signal quoteActivated()
    signal reactionToggled(string emoji)

    // The "⋯" button shows while the pointer is over the bubble or the
    // keyboard is on it or on one of its controls.
    readonly property bool current: ListView.isCurrentItem && (ListView.view?.activeFocus ?? false)

    // Room for the "Nouveaux messages" line above the first unread message.
    readonly property real unreadSpace: firstUnread ? unreadLine.height + Theme.s2 : 0
    implicitHeight: unreadSpace + (kind === "notice" ? noticeLine.implicitHeight : box.height)

    Accessible.role: Accessible.ListItem
    Accessible.name: (firstUnread ? "Nouveaux messages. " : "") + (mentionsMe ? "Te mentionne. " : "") + accessibleText

    HoverHandler { id: hover }

    Item {
        id: unreadLine
        visible: bubble.firstUnread
        width: parent.width
        height: unreadText.implicitHeight
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 1
            color: Theme.seal
        }
        Rectangle {
            anchors.centerIn: parent
            width: unreadText.implicitWidth + 2 * Theme.s2
            height: parent.height
            color: Theme.bg
        }
        Text {
            id: unreadText
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: "Nouveaux messages"
            color: Theme.danger
            font.pixelSize: Theme.caption
            font.weight: Font.Bold
            Accessible.ignored: true
        }
    }

    Text {
        id: noticeLine
        textFormat: Text.PlainText
        y: bubble.unreadSpace
        visible: bubble.kind === "notice"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, parent.width * 0.8)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: bubble.body
        color: Theme.muted
        font.pixelSize: Math.round(0.82 * Theme.rem)
        Accessible.ignored: true
    }

    Rectangle {
        id: box
        visible: bubble.kind !== "notice"
        readonly property real maxWidth: Math.min(640, bubble.width * 0.85)
        // As wide as its body or its sender's name, whichever is wider.
        width: Math.min(maxWidth, Math.max(content.implicitWidth, senderName.implicitWidth, 80) + 2 * Theme.s3)
        height: content.implicitHeight + 2 * Theme.s2
        x: bubble.mine ? bubble.width - width : 0
        y: bubble.unreadSpace
        radius: Theme.radiusCard
        color: bubble.marked ? Theme.alertWarn.fill : bubble.mine ? Theme.mine : Theme.panel
        // A message opened from a search is outlined for a moment.
        border.width: bubble.marked ? 2 : 1
        border.color: bubble.marked ? Theme.warn : Theme.line
        Behavior on border.color { ColorAnimation { duration: 300 } }

        // A message that mentions the user: a bar in the accent colour at its left.
        Rectangle {
            visible: bubble.mentionsMe
            x: 0
            y: Theme.s2
            width: 4
            height: parent.height - 2 * Theme.s2
            radius: 2
            color: Theme.focus
        }

        Btn {
            id: more
            objectName: "messageActions"
            visible: bubble.kind !== "notice" && !bubble.deleted && (hover.hovered || bubble.current || activeFocus)
            small: true
            ghost: true
            text: "⋯"
            Accessible.name: "Actions du message"
            width: Theme.smallControlHeight
            x: bubble.mine ? -width - Theme.s1 : parent.width + Theme.s1
            y: 0
            onClicked: bubble.actionsRequested()
        }

        Column {
            id: content
            x: Theme.s3
            y: Theme.s2
            width: box.width - 2 * Theme.s3
            spacing: 2

            Text {
                id: senderName
                textFormat: Text.PlainText
                visible: !bubble.mine
                width: parent.width
                text: bubble.sender
                elide: Text.ElideRight
                color: Theme.warn
                font.pixelSize: Theme.caption
                font.weight: Font.Bold
                Accessible.ignored: true
            }
            // The message it answers: activating it shows that message.
            Pressable {
                id: quote
                visible: bubble.quoteId.length > 0
                width: Math.min(quoteColumn.implicitWidth + Theme.s3, box.maxWidth - 2 * Theme.s3)
                height: quoteColumn.implicitHeight + Theme.s2
                text: "Citation de " + bubble.quoteSender + " : " + bubble.quoteText
                Accessible.role: Accessible.Link
                onClicked: bubble.quoteActivated()
                Rectangle {
                    width: 3
                    height: parent.height
                    radius: 1
                    color: Theme.muted
                }
                Column {
                    id: quoteColumn
                    x: Theme.s3
                    y: Theme.s1
                    width: Math.min(implicitWidth, quote.width - Theme.s3)
                    Text {
                        textFormat: Text.PlainText
                        width: Math.min(implicitWidth, box.maxWidth - 3 * Theme.s3)
                        text: bubble.quoteSender
                        elide: Text.ElideRight
                        color: Theme.muted
                        font.pixelSize: Theme.caption
                        font.weight: Font.Bold
                        Accessible.ignored: true
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: Math.min(implicitWidth, box.maxWidth - 3 * Theme.s3)
                        text: bubble.quoteText
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        color: Theme.muted
                        font.pixelSize: Theme.small
                        Accessible.ignored: true
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: bubble.quoteFromSender
                        text: "extrait cité par l'expéditeur"
                        color: Theme.muted
                        font.pixelSize: Theme.tiny
                        font.italic: true
                        Accessible.ignored: true
                    }
                }
            }
            // A text: its line breaks kept, long words broken inside the bubble.
            // A deleted message keeps its place, in the muted style of notices.
            Text {
                visible: bubble.kind === "text"
                width: Math.min(implicitWidth, box.maxWidth - 2 * Theme.s3)
                text: bubble.body
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                textFormat: Text.PlainText
                color: bubble.deleted ? Theme.muted : Theme.text
                font.pixelSize: bubble.deleted ? Math.round(0.82 * Theme.rem) : Theme.bodySize
                font.italic: bubble.deleted
                Accessible.ignored: true
            }
            // A document.
            Row {
                visible: bubble.kind === "file"
                spacing: Theme.s3
                width: Math.min(implicitWidth, box.maxWidth - 2 * Theme.s3)
                FileIcon { paper: box.color; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    width: Math.min(280, box.maxWidth - 2 * Theme.s3 - 36 - Theme.s3 - action.width - Theme.s3)
                    anchors.verticalCenter: parent.verticalCenter
                    StrongText {
                        width: parent.width
                        text: bubble.fileName
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere // read whole, even narrow
                        Accessible.ignored: true
                    }
                    Caption {
                        width: parent.width
                        text: bubble.fileSize
                    }
                    Alert {
                        width: parent.width
                        kind: "err"
                        text: bubble.downloadError
                    }
                }
                Item {
                    id: action
                    width: bubble.mine ? status.implicitWidth : download.width
                    height: download.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    Caption {
                        id: status
                        visible: bubble.mine
                        anchors.verticalCenter: parent.verticalCenter
                        text: bubble.fileStatus
                    }
                    Btn {
                        id: download
                        visible: !bubble.mine
                        small: true
                        variant: "go"
                        enabled: !bubble.downloading
                        text: bubble.downloadText
                        // As wide while it counts as before, so that nothing jumps.
                        width: Math.max(implicitWidth, idleWidth.width + leftPadding + rightPadding)
                        TextMetrics { id: idleWidth; font: download.font; text: "Télécharger" }
                        Accessible.name: bubble.downloading ? bubble.progressText : bubble.downloadText + " " + bubble.fileName
                        onClicked: bubble.downloadRequested()
                    }
                }
            }
            // A share of history.
            Column {
                visible: bubble.kind === "history"
                width: Math.min(implicitWidth, box.maxWidth - 2 * Theme.s3)
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    width: Math.min(implicitWidth, box.maxWidth - 2 * Theme.s3)
                    text: bubble.body
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.pixelSize: Theme.bodySize
                    Accessible.ignored: true
                }
                Btn {
                    visible: !bubble.mine
                    small: true
                    variant: "go"
                    text: "Importer"
                    onClicked: bubble.importRequested()
                }
            }
            Text {
                textFormat: Text.PlainText
                text: bubble.edited ? bubble.when + " (modifié)" : bubble.when
                color: Theme.muted
                font.pixelSize: Theme.tiny
                Accessible.ignored: true
            }
            // Reactions: each emoji with its count, the user's own highlighted; a
            // press adds or takes back the user's own.
            Flow {
                visible: bubble.reactions.length > 0
                width: Math.min(implicitWidth, box.maxWidth - 2 * Theme.s3)
                spacing: Theme.s1
                Repeater {
                    model: bubble.reactions
                    delegate: ReactionChip {
                        id: chip
                        required property var modelData
                        emoji: chip.modelData.emoji
                        count: chip.modelData.count
                        mine: chip.modelData.mine
                        Accessible.name: chip.modelData.accessible
                        onClicked: bubble.reactionToggled(chip.modelData.emoji)
                    }
                }
            }
        }
    }
}
