import QtQuick
import Tarnwell
import "../controls"

// "Installer Tarnwell sur mon téléphone": a one-time link as a QR code.
Modal {
    id: dialog

    required property MainModel model

    title: "Installer Tarnwell sur mon téléphone"
    onCloseRequested: dialog.model.closeDialog()

    PhoneDialogModel {
        id: phone
        main: dialog.model
    }

    Alert { width: parent.width; kind: "err"; text: phone.error }
    Alert {
        width: parent.width
        kind: "warn"
        text: phone.hasAnswer && !phone.available ? "L'application Android n'est pas encore publiée sur le serveur." : ""
    }

    Column {
        visible: phone.available
        width: parent.width
        spacing: Theme.s3
        BodyText {
            width: parent.width
            textFormat: Text.StyledText
            text: "Scanne ce code avec ton téléphone Android. Le lien ne fonctionne <b>qu'une fois</b> et pendant <b>10 minutes</b> ; il n'existe aucun lien public."
            Accessible.name: "Scanne ce code avec ton téléphone Android. Le lien ne fonctionne qu'une fois et pendant 10 minutes ; il n'existe aucun lien public."
        }
        // `qr`: on white, a 12-pixel white border inside its rounded corners.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 240 + 2 * 12
            height: width
            radius: Theme.radius
            color: Theme.white
            Image {
                anchors.centerIn: parent
                width: 240
                height: 240
                source: phone.qrImage
                smooth: false
                fillMode: Image.PreserveAspectFit
                Accessible.role: Accessible.Graphic
                Accessible.name: "QR code du lien de téléchargement"
            }
        }
        Text {
            width: parent.width
            textFormat: Text.RichText // the digest in the monospace font
            wrapMode: Text.WrapAnywhere
            color: Theme.muted
            font.pixelSize: Math.round(0.82 * Theme.rem)
            text: "Empreinte SHA-256 de l'APK : <span style=\"font-family:'" + Theme.mono + "'\">" + phone.sha256 + "</span>"
            Accessible.role: Accessible.StaticText
            Accessible.name: "Empreinte SHA-256 de l'APK : " + phone.sha256
        }
        Caption {
            width: parent.width
            font.pixelSize: Math.round(0.82 * Theme.rem)
            text: "Android demandera d'autoriser l'installation depuis le navigateur : c'est normal pour une application distribuée hors Play Store."
        }
        Btn {
            text: "Nouveau lien"
            onClicked: phone.newLink()
        }
    }
}
