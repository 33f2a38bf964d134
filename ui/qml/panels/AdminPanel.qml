pragma ComponentBehavior: Bound

import QtQuick
import Tarnwell
import "../controls"

// The group's administration: join requests, the invitation code and who may
// share history.
Flickable {
    id: panel

    required property MainModel model

    contentHeight: column.implicitHeight + 2 * Theme.s4
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.Pane
    Accessible.name: "Administration du groupe"

    AdminPanelModel {
        id: admin
        main: panel.model
    }

    Column {
        id: column
        x: Theme.s4
        y: Theme.s4
        width: panel.width - 2 * Theme.s4
        spacing: Theme.s3

        PanelTitle {
            width: parent.width
            text: "Administration"
            onCloseRequested: panel.model.openPanel = ""
        }
        Alert { width: parent.width; kind: "err"; text: admin.error }

        Heading { level: 3; width: parent.width; text: "Demandes d'entrée (" + admin.requestCount + ")" }
        BodyText {
            visible: admin.requestCount === 0
            width: parent.width
            muted: true
            text: "Aucune demande en attente."
        }
        Repeater {
            model: admin.requests
            delegate: Item {
                id: request
                required property string requestId
                required property string displayName
                required property string detail
                width: column.width
                height: Math.max(who.implicitHeight, decide.implicitHeight) + 2 * Theme.s2 + 1
                Column {
                    id: who
                    y: Theme.s2
                    width: parent.width - decide.width - Theme.s2
                    StrongText {
                        width: parent.width
                        wrapMode: Text.Wrap // a long name is read whole
                        text: request.displayName
                        Accessible.role: Accessible.StaticText
                        Accessible.name: request.displayName + ", " + request.detail
                    }
                    Caption {
                        width: parent.width
                        text: request.detail
                        Accessible.ignored: true
                    }
                }
                DecisionRow {
                    id: decide
                    y: Theme.s2
                    anchors.right: parent.right
                    subject: request.displayName
                    onDecided: function(approve) { admin.decide(request.requestId, approve); }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
            }
        }

        Column {
            visible: admin.hasCodeSection
            width: parent.width
            topPadding: 20 - Theme.s3
            spacing: Theme.s3
            Heading { level: 3; width: parent.width; text: "Code d'invitation du groupe" }
            BodyText {
                width: parent.width
                muted: true
                text: "Valable 7 jours. En générer un nouveau annule le précédent. Chaque entrée reste soumise à ta validation."
            }
            CodeBox {
                visible: admin.code.length > 0
                width: parent.width
                code: admin.code
            }
            Btn {
                variant: "go"
                text: "Générer un code"
                onClicked: admin.generateCode()
            }
        }

        Column {
            width: parent.width
            topPadding: 20 - Theme.s3
            spacing: Theme.s3
            Heading { level: 3; width: parent.width; text: "Partage d'historique" }
            ChoiceList {
                id: share
                width: parent.width
                accessibleName: "Partage d'historique"
                textRole: "label"
                valueRole: "value"
                readonly property var options: [
                    { label: "Désactivé", value: "off" },
                    { label: "Admins seulement", value: "admins" },
                    { label: "Tous les membres", value: "all" }
                ]
                model: options
                // Always the stored value, until the home reload brings the new one.
                currentIndex: options.findIndex(option => option.value === admin.historyShare)
                onActivated: (index) => {
                    const chosen = options[index].value;
                    currentIndex = Qt.binding(() => options.findIndex(option => option.value === admin.historyShare));
                    admin.setHistoryShare(chosen);
                }
            }
        }
    }
}
