pragma ComponentBehavior: Bound

import QtQuick
import Tarnwell
import "../controls"

// "Paramètres": devices, local history, the super-admin overview, about, sign-out.
Modal {
    id: dialog

    required property MainModel model

    title: "Paramètres"
    wide: true
    onCloseRequested: dialog.model.closeDialog()

    SettingsDialogModel {
        id: settings
        main: dialog.model
    }
    ConfirmDialog {
        id: confirmRevoke
        property string deviceId
        onConfirmed: settings.revoke(deviceId)
    }
    ConfirmDialog {
        id: confirmSignOut
        text: settings.signOutQuestion
        okText: "Garder mes documents partagés"
        otherText: "Retirer mes documents partagés"
        onConfirmed: settings.signOut(false)
        onOtherChosen: settings.signOut(true)
    }
    ConfirmDialog {
        id: confirmWipe
        text: "Vider TOUT l'historique de cet ordinateur ?"
        onConfirmed: settings.wipeHistory()
    }

    Alert { width: parent.width; kind: "err"; text: settings.error }
    Alert { width: parent.width; kind: "ok"; text: settings.success }

    Heading { level: 3; width: parent.width; text: "Mes appareils" }
    Column {
        id: devices
        width: parent.width
        Repeater {
            model: settings.devices
            delegate: Item {
                id: device
                required property var modelData
                readonly property bool narrow: devices.width < Theme.narrowTableWidth
                width: devices.width
                height: Math.max(cells.height, revoke.visible ? revoke.height : 0) + 2 * Theme.s2 + 1
                Accessible.role: Accessible.Row
                Accessible.name: modelData.name
                // The button's room is kept on every row, so the columns line up.
                Flow {
                    id: cells
                    y: Theme.s2 + Math.max(0, ((revoke.visible ? revoke.height : 0) - nameCell.height) / 2)
                    width: parent.width - revoke.width - Theme.s3
                    spacing: Theme.s3
                    TableCell {
                        id: nameCell
                        width: device.narrow ? cells.width : 0.3 * cells.width
                        text: device.modelData.name
                    }
                    TableCell {
                        width: device.narrow ? cells.width : 0.5 * cells.width
                        mono: true
                        muted: true
                        topPadding: 2 // on the name's line, despite its smaller size
                        text: device.modelData.fingerprint
                        Accessible.name: "Empreinte " + text
                    }
                    TableCell {
                        width: device.narrow ? cells.width : 0.2 * cells.width - 2 * cells.spacing
                        muted: true
                        text: device.modelData.lastSeen
                    }
                }
                Btn {
                    id: revoke
                    visible: !device.modelData.current
                    anchors.right: parent.right
                    y: Theme.s2 + Math.max(0, (nameCell.height - height) / 2)
                    small: true
                    variant: "danger"
                    text: "Révoquer"
                    Accessible.name: "Révoquer " + device.modelData.name
                    onClicked: {
                        confirmRevoke.deviceId = device.modelData.deviceId;
                        confirmRevoke.text = settings.revokeQuestion(device.modelData.deviceId);
                        confirmRevoke.open();
                    }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
            }
        }
    }

    Column {
        width: parent.width
        topPadding: 20 - Theme.s3
        spacing: Theme.s3
        Heading { level: 3; width: parent.width; text: "Historique local" }
        BodyText {
            width: parent.width
            muted: true
            text: "Les messages ne sont conservés que sur tes appareils, chiffrés. Les vider est définitif sur cet ordinateur."
        }
        Btn {
            variant: "danger"
            text: "Vider tout l'historique"
            onClicked: confirmWipe.open()
        }
    }

    Column {
        width: parent.width
        topPadding: 20 - Theme.s3
        spacing: Theme.s3
        Heading { level: 3; width: parent.width; text: "Démarrage" }
        CheckLine {
            width: parent.width
            enabled: settings.launchAtLoginAvailable
            text: "Lancer Tarnwell à l'ouverture de session"
            checked: settings.launchAtLogin
            onToggled: {
                settings.launchAtLogin = checked;
                checked = Qt.binding(() => settings.launchAtLogin); // what is really set
            }
            Accessible.description: settings.launchAtLoginNote
        }
        BodyText { width: parent.width; muted: true; text: settings.launchAtLoginNote }
    }

    Column {
        id: overview
        visible: settings.hasOverview
        width: parent.width
        topPadding: 20 - Theme.s3
        spacing: Theme.s3
        Heading { level: 3; width: parent.width; text: "Super admin" }
        BodyText { width: parent.width; muted: true; text: settings.overviewLine }

        // Communities: name, origin, companies, groups.
        Column {
            width: parent.width
            Row {
                width: parent.width
                bottomPadding: Theme.s1
                TableCell { header: true; width: 0.46 * parent.width; text: "Communauté" }
                TableCell { header: true; width: 0.22 * parent.width; text: "Origine" }
                TableCell { header: true; width: 0.16 * parent.width; text: "Entreprises" }
                TableCell { header: true; width: 0.16 * parent.width; text: "Groupes" }
            }
            Repeater {
                model: settings.communities
                delegate: Item {
                    id: community
                    required property var modelData
                    width: overview.width
                    height: communityRow.height + 2 * Theme.s1 + 1
                    Accessible.role: Accessible.Row
                    Accessible.name: modelData.name
                    Row {
                        id: communityRow
                        y: Theme.s1
                        width: parent.width
                        TableCell { width: 0.46 * parent.width; text: community.modelData.name }
                        TableCell { width: 0.22 * parent.width; text: community.modelData.origin }
                        TableCell { width: 0.16 * parent.width; text: community.modelData.orgs }
                        TableCell { width: 0.16 * parent.width; text: community.modelData.groups }
                    }
                    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.line }
                }
            }
        }

        // Accounts: who, status, and suspend or reactivate.
        Column {
            width: parent.width
            topPadding: Theme.s3 - overview.spacing + Theme.s3
            Row {
                width: parent.width
                bottomPadding: Theme.s1
                TableCell { header: true; width: 0.56 * parent.width; text: "Compte" }
                TableCell { header: true; width: 0.24 * parent.width; text: "Statut" }
                TableCell { header: true; width: 0.2 * parent.width; text: "" }
            }
            Repeater {
                model: settings.accounts
                delegate: Item {
                    id: account
                    required property var modelData
                    width: overview.width
                    height: Math.max(accountRow.height, action.visible ? action.height : 0) + 2 * Theme.s1 + 1
                    Accessible.role: Accessible.Row
                    Accessible.name: modelData.displayName
                    // Text and button share their middle line.
                    Row {
                        id: accountRow
                        y: Theme.s1 + Math.max(0, ((action.visible ? action.height : 0) - height) / 2)
                        width: parent.width
                        TableCell {
                            width: 0.56 * parent.width
                            textFormat: Text.StyledText
                            text: account.modelData.nameMarkup + " <font color=\"" + Theme.muted + "\">" + account.modelData.handleMarkup + "</font>"
                            Accessible.name: account.modelData.displayName + " " + account.modelData.handle
                        }
                        TableCell { width: 0.24 * parent.width; text: account.modelData.status }
                    }
                    Btn {
                        id: action
                        visible: account.modelData.action.length > 0
                        x: 0.8 * parent.width
                        y: Theme.s1 + Math.max(0, (accountRow.height - height) / 2)
                        small: true
                        text: account.modelData.action
                        Accessible.name: account.modelData.action + " " + account.modelData.displayName
                        onClicked: account.modelData.action === "Suspendre"
                                   ? settings.suspend(account.modelData.userId)
                                   : settings.reactivate(account.modelData.userId)
                    }
                    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.line }
                }
            }
        }
    }

    Column {
        width: parent.width
        topPadding: 20 - Theme.s3
        spacing: Theme.s3
        Heading { level: 3; width: parent.width; text: "À propos" }
        BodyText { width: parent.width; muted: true; text: settings.aboutText }
    }
    Btn {
        variant: "danger"
        text: "Se déconnecter"
        onClicked: settings.servedDocuments > 0 ? confirmSignOut.open() : settings.signOut(false)
    }
}
