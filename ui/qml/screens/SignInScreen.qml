import QtQuick
import Tarnwell
import "../controls"

// Sign-in and account creation on one card, and the terms of use on request.
Item {
    id: screen

    required property AppRoot app
    readonly property bool registering: form.mode === "register"

    SignInModel {
        id: form
        app: screen.app
    }

    // The offending field takes the focus, so its hint is read out.
    Connections {
        target: form
        function onInvalidChanged() {
            if (form.invalidField === "username") username.input.forceActiveFocus();
            else if (form.invalidField === "displayName") displayName.input.forceActiveFocus();
            else if (form.invalidField === "password") password.input.forceActiveFocus();
            else if (form.invalidField === "cgu") cgu.forceActiveFocus();
        }
    }

    function submit() {
        form.username = username.text;
        form.displayName = displayName.text;
        form.password = password.text;
        form.cgu = cgu.checked;
        form.submit();
    }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, card.height + 2 * Theme.s5)
        boundsBehavior: Flickable.StopAtBounds

        Rectangle {
            id: card
            width: Math.min(440, screen.width - 2 * Theme.s5)
            height: column.implicitHeight + 2 * Theme.s6
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(Theme.s5, (screen.height - height) / 2)
            color: Theme.panel
            radius: Theme.radiusDialog
            border.width: 1
            border.color: Theme.line

            Column {
                id: column
                x: Theme.s6
                y: Theme.s6
                width: card.width - 2 * Theme.s6
                spacing: 0

                Row {
                    spacing: Theme.s3
                    bottomPadding: Theme.s5
                    Image {
                        source: "../logo.svg"
                        width: 44
                        height: 44
                        sourceSize.width: 88
                        sourceSize.height: 88
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.ignored: true
                    }
                    Column {
                        width: column.width - 44 - Theme.s3
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            textFormat: Text.PlainText
                            text: "Tarnwell"
                            color: Theme.text
                            font.pixelSize: Math.round(1.4 * Theme.rem)
                            font.weight: Font.Bold
                            font.letterSpacing: 0.02 * 1.4 * Theme.rem
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        BodyText {
                            width: parent.width
                            muted: true
                            font.pixelSize: Theme.small
                            text: "Les échanges de vos entreprises, à huis clos."
                        }
                    }
                }

                Item {
                    width: parent.width
                    height: tabs.height + Theme.s4
                    Row {
                        id: tabs
                        spacing: Theme.s1
                        Accessible.role: Accessible.PageTabList
                        Accessible.name: "Mode"
                        Tab {
                            text: "Connexion"
                            selected: form.mode === "login"
                            onClicked: form.mode = "login"
                        }
                        Tab {
                            text: "Créer un compte"
                            selected: form.mode === "register"
                            onClicked: form.mode = "register"
                        }
                    }
                    Rectangle {
                        anchors.top: tabs.bottom
                        width: parent.width
                        height: 1
                        color: Theme.line
                    }
                }

                Alert {
                    width: parent.width
                    kind: "err"
                    text: form.error
                }
                Item { width: 1; height: form.error.length > 0 ? Theme.s3 : 0 }

                Field {
                    id: username
                    width: parent.width
                    label: "Identifiant"
                    placeholderText: "ex. prenom.nom"
                    input.inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhPreferLowercase
                    problem: form.invalidField === "username" ? form.invalidHint : ""
                    onAccepted: screen.submit()
                    Component.onCompleted: input.forceActiveFocus()
                }
                Field {
                    id: displayName
                    width: parent.width
                    visible: screen.registering
                    label: "Nom affiché"
                    placeholderText: "Prénom Nom (Entreprise)"
                    problem: form.invalidField === "displayName" ? form.invalidHint : ""
                    onAccepted: screen.submit()
                }
                Field {
                    id: password
                    width: parent.width
                    label: "Mot de passe"
                    hint: screen.registering ? "10 caractères minimum" : ""
                    echoMode: TextInput.Password
                    input.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    problem: form.invalidField === "password" ? form.invalidHint : ""
                    onAccepted: screen.submit()
                }
                Column {
                    width: parent.width
                    visible: screen.registering
                    spacing: Theme.s1
                    bottomPadding: Theme.s3
                    Flow {
                        width: parent.width
                        CheckLine {
                            id: cgu
                            text: "J'accepte les "
                            problem: form.invalidField === "cgu" ? form.invalidHint : ""
                        }
                        LinkButton {
                            id: termsLink
                            text: "conditions d'utilisation"
                            onClicked: form.termsOpen = true
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: "\u00a0de Tarnwell."
                            color: Theme.text
                            font.pixelSize: Theme.bodySize
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "de Tarnwell."
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: form.invalidField === "cgu"
                        width: parent.width
                        text: form.invalidHint
                        wrapMode: Text.Wrap
                        color: Theme.alertErr.text
                        font.pixelSize: Theme.small
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                }

                Btn {
                    width: parent.width
                    variant: "go"
                    text: form.busy ? "Un instant…" : screen.registering ? "Créer mon compte" : "Me connecter"
                    enabled: !form.busy
                    onClicked: screen.submit()
                }
                Caption {
                    width: parent.width
                    topPadding: Theme.s4
                    text: "Tes clés de chiffrement sont créées sur cet ordinateur et gardées dans le trousseau du système."
                }
            }
        }
    }

    DocumentLoader {
        anchors.fill: parent
        z: Theme.zDialog
        document: form.termsOpen ? "dialogs/TermsDialog.qml" : ""
        properties: ({ form: form })
    }
    // Once the terms close, the keyboard is back where they were opened.
    Connections {
        target: form
        function onTermsOpenChanged() {
            if (!form.termsOpen)
                termsLink.forceActiveFocus(Qt.TabFocusReason);
        }
    }
}
