import QtQuick
import Tarnwell
import "../controls"

// The one open dialog of the main window; each is made afresh at its opening,
// so closing discards all it held.
DocumentLoader {
    id: slot

    required property MainModel model

    document: {
        switch (slot.model.openDialog) {
        case "join": return "dialogs/JoinDialog.qml";
        case "create": return "dialogs/CreateCommunityDialog.qml";
        case "community": return "dialogs/CommunityDialog.qml";
        case "settings": return "dialogs/SettingsDialog.qml";
        case "phone": return "dialogs/PhoneDialog.qml";
        default: return "";
        }
    }
    properties: ({ model: slot.model })
}
