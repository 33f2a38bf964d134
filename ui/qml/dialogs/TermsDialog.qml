import QtQuick
import Tarnwell
import "../controls"

// "Conditions d'utilisation", read over the sign-up form.
Modal {
    id: dialog

    required property SignInModel form

    title: "Conditions d'utilisation"
    wide: true
    onCloseRequested: dialog.form.termsOpen = false

    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: dialog.form.termsText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Math.round(0.9 * Theme.rem)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
