import QtQuick
import Tarnwell

// The one open dialog of the main window.
Item {
    id: slot

    required property MainModel model
    required property AppRoot app

    Modal {
        title: slot.model.openDialog === "join" ? "Rejoindre avec un code"
             : slot.model.openDialog === "create" ? "Créer ma communauté"
             : slot.model.openDialog === "phone" ? "Installer Tarnwell sur mon téléphone"
             : slot.model.openDialog === "settings" ? "Paramètres"
             : slot.model.managedCommunityName
        wide: slot.model.openDialog === "settings"
        onCloseRequested: slot.model.closeDialog()

        Btn {
            visible: slot.model.openDialog === "settings"
            variant: "danger"
            text: "Se déconnecter"
            onClicked: slot.app.logout()
        }
    }
}
