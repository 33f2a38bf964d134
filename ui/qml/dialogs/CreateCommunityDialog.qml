import QtQuick
import Tarnwell
import "../controls"

// "Créer ma communauté": the price, the payment form, then the payment's status.
Modal {
    id: dialog

    required property MainModel model

    title: "Créer ma communauté"
    onCloseRequested: dialog.model.closeDialog()

    CreateCommunityModel {
        id: buy
        main: dialog.model
        communityName: nameField.text
        orgName: orgField.text
        network: networkChoice.currentText
        phone: phoneField.text
        onInvalidChanged: {
            if (invalidField === "communityName") nameField.input.forceActiveFocus();
            else if (invalidField === "orgName") orgField.input.forceActiveFocus();
            else if (invalidField === "phone") phoneField.input.forceActiveFocus();
        }
    }

    BodyText {
        width: parent.width
        textFormat: Text.StyledText
        text: "Sans invitation, la création d'une communauté coûte <b>" + dialog.model.priceText
              + " FCFA, une seule fois</b>. Elle comprend un groupe Annonces et le groupe de ton entreprise ; tu pourras ensuite inviter d'autres entreprises gratuitement."
        Accessible.name: "Sans invitation, la création d'une communauté coûte " + dialog.model.priceText
              + " FCFA, une seule fois. Elle comprend un groupe Annonces et le groupe de ton entreprise ; tu pourras ensuite inviter d'autres entreprises gratuitement."
    }
    Alert {
        width: parent.width
        kind: "warn"
        text: dialog.model.paymentsEnabled ? "" : "Le paiement Mobile Money ouvre très bientôt."
    }
    Alert { width: parent.width; kind: "err"; text: buy.error }
    Alert {
        width: parent.width
        kind: buy.statusKind
        text: buy.statusText
        // Announced as a status whatever its colour.
        Accessible.role: Accessible.StatusBar
    }

    Column {
        visible: !buy.hasPayment
        width: parent.width
        Field {
            id: nameField
            onTextChanged: buy.edited("communityName")
            width: parent.width
            label: "Nom de la communauté"
            placeholderText: "Réseau des transporteurs du Zou"
            problem: buy.invalidField === "communityName" ? buy.invalidHint : ""
            onAccepted: buy.submit()
            Component.onCompleted: input.forceActiveFocus()
        }
        Field {
            id: orgField
            onTextChanged: buy.edited("orgName")
            width: parent.width
            label: "Ton entreprise"
            problem: buy.invalidField === "orgName" ? buy.invalidHint : ""
            onAccepted: buy.submit()
        }
        Row {
            width: parent.width
            spacing: Theme.s3
            Column {
                width: (parent.width - Theme.s3) / 2
                spacing: Theme.s1
                bottomPadding: Theme.s3
                Text {
                    textFormat: Text.PlainText
                    text: "Réseau"
                    color: Theme.text
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    Accessible.ignored: true
                }
                ChoiceList {
                    id: networkChoice
                    width: parent.width
                    accessibleName: "Réseau"
                    model: buy.networks
                }
            }
            Field {
                id: phoneField
            onTextChanged: buy.edited("phone")
                width: (parent.width - Theme.s3) / 2
                label: "Numéro Mobile Money"
                placeholderText: "01 97 00 00 00"
                // The telephone keypad where the keyboard is drawn on screen.
                inputMethodHints: Qt.ImhDialableCharactersOnly
                problem: buy.invalidField === "phone" ? buy.invalidHint : ""
                onAccepted: buy.submit()
            }
        }
        Btn {
            variant: "go"
            text: "Payer " + dialog.model.priceText + " FCFA"
            enabled: dialog.model.paymentsEnabled && !buy.busy
            onClicked: buy.submit()
        }
    }
}
