import QtQuick
import Tarnwell
import "../controls"

// "Rejoindre avec un code": the form, then the answer in its place.
Modal {
    id: dialog

    required property MainModel model

    title: "Rejoindre avec un code"
    onCloseRequested: dialog.model.closeDialog()

    JoinDialogModel {
        id: join
        main: dialog.model
        code: codeField.text
        orgName: orgField.text
        onInvalidChanged: {
            if (invalidField === "code") codeField.input.forceActiveFocus();
            else if (invalidField === "orgName") orgField.input.forceActiveFocus();
        }
    }

    Alert { width: parent.width; kind: "err"; text: join.error }
    Alert { width: parent.width; kind: "ok"; text: join.result }

    Column {
        visible: join.result.length === 0
        width: parent.width
        Field {
            id: codeField
            onTextChanged: join.edited("code")
            width: parent.width
            label: "Code reçu"
            hint: "TWL-… pour un groupe, ENT-… pour faire entrer ton entreprise dans une communauté"
            placeholderText: "TWL-XXXX-XXXX-XXXX-XXXX"
            input.font.family: Theme.mono
            problem: join.invalidField === "code" ? join.invalidHint : ""
            onAccepted: join.submit()
            Component.onCompleted: input.forceActiveFocus()
        }
        Field {
            id: orgField
            onTextChanged: join.edited("orgName")
            visible: join.companyCode
            width: parent.width
            label: "Nom de ton entreprise"
            problem: join.invalidField === "orgName" ? join.invalidHint : ""
            onAccepted: join.submit()
        }
        Btn {
            variant: "go"
            text: "Envoyer la demande"
            enabled: !join.busy
            onClicked: join.submit()
        }
    }
}
