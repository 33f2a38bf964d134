import QtQuick
import QtQuick.Window
import Tarnwell
import "../controls"

// What the main area shows while no group is open.
Item {
    id: welcome

    required property MainModel model

    // Shown while the keyboard is nowhere in the main window (just signed in or
    // registered): the first action takes it, so Tab and Enter work at once.
    Component.onCompleted: settle.start()
    Timer {
        id: settle
        interval: 0
        onTriggered: {
            let screen = welcome;
            while (screen && screen.objectName !== "mainWindow")
                screen = screen.parent;
            for (let at = welcome.Window.activeFocusItem; at; at = at.parent) {
                if (at === screen)
                    return; // already somewhere in the main window
            }
            joinButton.forceActiveFocus(Qt.OtherFocusReason);
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 2 * Theme.s5)
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: Math.min(520, welcome.width) - 2 * Theme.s5
            x: (welcome.width - width) / 2
            y: Math.max(Theme.s5, (welcome.height - implicitHeight) / 2)
            spacing: Theme.s3

            Heading {
                width: parent.width
                level: 1
                horizontalAlignment: Text.AlignHCenter
                text: "Bienvenue sur Tarnwell"
            }
            BodyText {
                width: parent.width
                muted: true
                horizontalAlignment: Text.AlignHCenter
                text: "Les groupes de discussion de vos entreprises, chiffrés de bout en bout, sur un serveur souverain. On y entre sur invitation, avec la validation d'un administrateur."
            }
            Grid {
                id: cards
                width: parent.width
                topPadding: Theme.s4
                columns: width >= 2 * Theme.welcomeTileWidth + Theme.s3 ? 2 : 1
                columnSpacing: Theme.s3
                rowSpacing: Theme.s3
                readonly property real cardWidth: (width - (columns - 1) * columnSpacing) / columns

                Card {
                    id: join
                    width: cards.cardWidth
                    height: cards.columns === 2 ? Math.max(implicitHeight, create.implicitHeight)
                                                : implicitHeight
                    Heading { level: 3; text: "J'ai un code"; width: parent.width }
                    BodyText {
                        width: parent.width
                        muted: true
                        text: "Code de groupe (TWL-…) ou code d'entreprise (ENT-…) reçu d'un responsable."
                    }
                    Btn {
                        id: joinButton
                        variant: "go"
                        text: "Rejoindre"
                        onClicked: welcome.model.showDialog("join")
                    }
                }
                Card {
                    id: create
                    width: cards.cardWidth
                    height: cards.columns === 2 ? Math.max(implicitHeight, join.implicitHeight)
                                                : implicitHeight
                    Heading { level: 3; text: "Créer ma communauté"; width: parent.width }
                    BodyText {
                        width: parent.width
                        muted: true
                        text: "Sans invitation : " + welcome.model.priceText + " FCFA, une seule fois."
                    }
                    Btn {
                        text: "Créer"
                        onClicked: welcome.model.showDialog("create")
                    }
                }
            }
        }
    }
}
