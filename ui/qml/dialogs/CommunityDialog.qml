pragma ComponentBehavior: Bound

import QtQuick
import Tarnwell
import "../controls"

// One community: a new group, a company invitation code, the companies waiting.
Modal {
    id: dialog

    required property MainModel model

    title: dialog.model.managedCommunityName
    onCloseRequested: dialog.model.closeDialog()

    CommunityDialogModel {
        id: community
        main: dialog.model
        onInvalidChanged: if (invalidField === "groupName") groupField.input.forceActiveFocus()
    }

    Alert { width: parent.width; kind: "err"; text: community.error }
    Alert { width: parent.width; kind: "ok"; text: community.success }

    Heading { level: 3; width: parent.width; text: "Nouveau groupe" }
    Item {
        width: parent.width
        height: Math.max(groupField.implicitHeight, create.implicitHeight)
        Field {
            id: groupField
            anchors.left: parent.left
            anchors.right: create.left
            anchors.rightMargin: Theme.s2
            bottomPadding: 0
            accessibleName: "Nom du groupe"
            placeholderText: "Projet commun, Achats groupés…"
            problem: community.invalidField === "groupName" ? community.invalidHint : ""
            text: community.groupName
            onTextChanged: {
                community.groupName = text;
                community.edited("groupName");
            }
            onAccepted: community.createGroup()
        }
        Btn {
            id: create
            anchors.right: parent.right
            variant: "go"
            text: "Créer"
            onClicked: community.createGroup()
        }
    }

    Column {
        visible: community.mayInvite
        width: parent.width
        topPadding: 20 - Theme.s3
        spacing: Theme.s3
        Heading { level: 3; width: parent.width; text: "Inviter une autre entreprise" }
        BodyText {
            width: parent.width
            muted: true
            text: "Donne ce code au responsable de l'entreprise invitée. Son entrée sera validée par un admin de la communauté."
        }
        CodeBox {
            visible: community.code.length > 0
            width: parent.width
            code: community.code
        }
        Btn {
            variant: "go"
            text: "Générer un code entreprise"
            onClicked: community.generateCode()
        }
    }

    Column {
        id: pending
        visible: community.admin
        width: parent.width
        topPadding: 20 - Theme.s3
        spacing: Theme.s3
        Heading { level: 3; width: parent.width; text: "Entreprises en attente (" + community.pendingCount + ")" }
        BodyText {
            visible: community.pendingCount === 0
            width: parent.width
            muted: true
            text: "Aucune."
        }
        Repeater {
            model: community.pending
            delegate: Item {
                id: org
                required property var modelData
                width: pending.width
                height: Math.max(who.implicitHeight, decide.implicitHeight) + 2 * Theme.s2 + 1
                Column {
                    id: who
                    y: Theme.s2
                    width: parent.width - decide.width - Theme.s2
                    StrongText {
                        width: parent.width
                        text: org.modelData.name
                        Accessible.role: Accessible.StaticText
                        Accessible.name: org.modelData.name + ", " + org.modelData.detail
                    }
                    Caption {
                        width: parent.width
                        text: org.modelData.detail
                        Accessible.ignored: true
                    }
                }
                DecisionRow {
                    id: decide
                    y: Theme.s2
                    anchors.right: parent.right
                    subject: org.modelData.name
                    acceptText: "Valider"
                    onDecided: function(approve) { community.decide(org.modelData.orgId, approve); }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
            }
        }
    }
}
