pragma ComponentBehavior: Bound

import QtQuick
import Tarnwell
import "../controls"
import "../dialogs"

// The open group's members, with the fingerprint of every device and the member
// actions.
Flickable {
    id: panel

    required property MainModel model

    contentHeight: column.implicitHeight + 2 * Theme.s4
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.Pane
    Accessible.name: "Membres"

    MembersPanelModel {
        id: members
        main: panel.model
    }

    ConfirmDialog {
        id: confirm
        property var action
        onConfirmed: {
            const act = action;
            if (act)
                act();
        }
    }
    function ask(question, action) {
        confirm.text = question;
        confirm.action = action;
        confirm.open();
    }

    Column {
        id: column
        x: Theme.s4
        y: Theme.s4
        width: panel.width - 2 * Theme.s4
        spacing: Theme.s3

        PanelTitle {
            width: parent.width
            text: "Membres"
            onCloseRequested: panel.model.openPanel = ""
        }
        Alert { width: parent.width; kind: "err"; text: members.error }
        Alert { width: parent.width; kind: "ok"; text: members.success }
        BodyText {
            width: parent.width
            muted: true
            font.pixelSize: Theme.small
            text: "Compare l'empreinte d'un appareil de vive voix avec son propriétaire pour être sûr que personne ne s'est glissé entre vous."
        }

        Repeater {
            model: members.members
            delegate: Item {
                id: row
                required property string userId
                required property string displayName
                required property string handle
                required property bool isAdmin
                required property var devices
                required property var deviceNames
                required property bool isMe
                width: column.width
                height: fingerprints.y + fingerprints.implicitHeight + Theme.s2 + 1

                Column {
                    id: identity
                    y: Theme.s2
                    width: parent.width - (right.visible ? right.width + Theme.s2 : 0)
                    // The name, and "admin" after it or under it when the name is long.
                    Flow {
                        width: parent.width
                        spacing: Theme.s1
                        // The name's own width, measured apart: a wrapping text's
                        // implicit width follows its width.
                        TextMetrics {
                            id: nameWidth
                            font: name.font
                            text: row.displayName
                        }
                        Text {
                            id: name
                            textFormat: Text.PlainText
                            width: Math.min(Math.ceil(nameWidth.advanceWidth) + 1, identity.width)
                            wrapMode: Text.Wrap
                            text: row.displayName
                            color: Theme.text
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.Bold
                            Accessible.role: Accessible.StaticText
                            Accessible.name: row.displayName + (row.isAdmin ? ", admin" : "")
                        }
                        Text {
                            textFormat: Text.PlainText
                            visible: row.isAdmin
                            // Its own line's height when the name wraps: its implicit
                            // height would follow the height set here.
                            height: name.lineCount > 1 ? Math.ceil(adminMetrics.height) : name.height
                            verticalAlignment: Text.AlignBottom
                            bottomPadding: name.lineCount > 1 ? 0 : 2
                            text: "admin"
                            color: Theme.muted
                            font.pixelSize: Theme.tiny
                            Accessible.ignored: true
                            FontMetrics {
                                id: adminMetrics
                                font.pixelSize: Theme.tiny
                            }
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: row.handle
                        color: Theme.muted
                        font.family: Theme.mono
                        font.pixelSize: Math.round(0.88 * Theme.bodySize)
                        Accessible.ignored: true
                    }
                }
                // The actions one under the other, all as wide as the widest.
                Column {
                    id: right
                    visible: !row.isMe
                    y: Theme.s2
                    anchors.right: parent.right
                    width: Math.max(shareButton.visible ? shareButton.implicitWidth : 0,
                                    roleButton.visible ? roleButton.implicitWidth : 0,
                                    removeButton.visible ? removeButton.implicitWidth : 0)
                    spacing: Theme.s1
                    Btn {
                        id: shareButton
                        width: right.width
                        visible: members.mayShareHistory
                        small: true
                        text: "Partager l'historique"
                        Accessible.name: "Partager l'historique avec " + row.displayName
                        onClicked: members.shareHistory(row.userId)
                    }
                    Btn {
                        id: roleButton
                        width: right.width
                        visible: members.admin
                        small: true
                        text: row.isAdmin ? "Retirer admin" : "Nommer admin"
                        Accessible.name: text + " " + row.displayName
                        onClicked: members.toggleRole(row.userId)
                    }
                    Btn {
                        id: removeButton
                        width: right.width
                        visible: members.admin
                        small: true
                        variant: "danger"
                        text: "Retirer"
                        Accessible.name: "Retirer " + row.displayName
                        onClicked: panel.ask(members.removeQuestion(row.userId),
                                             () => members.remove(row.userId))
                    }
                }
                // Under the name and the actions, the whole width: a fingerprint
                // reads in one line, as it is read aloud.
                Column {
                    id: fingerprints
                    y: Theme.s2 + Math.max(identity.implicitHeight, right.visible ? right.implicitHeight : 0) + Theme.s1
                    width: parent.width
                    Repeater {
                        model: row.devices
                        Text {
                            id: fingerprint
                            textFormat: Text.PlainText
                            required property string modelData
                            required property int index
                            width: fingerprints.width
                            text: modelData
                            wrapMode: Text.Wrap
                            color: Theme.muted
                            font.family: Theme.mono
                            font.pixelSize: Theme.badgeSize
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Empreinte de " + modelData
                            HoverHandler { id: fpHover }
                            ToolTipText { shown: fpHover.hovered; text: row.deviceNames[fingerprint.index] }
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.line
                }
            }
        }

        Item { width: 1; height: Theme.s1 }
        Btn {
            visible: members.mayLeave
            small: true
            variant: "danger"
            text: "Quitter le groupe"
            onClicked: panel.ask("Quitter ce groupe ?", () => members.leave())
        }
    }
}
