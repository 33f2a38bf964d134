import QtQuick
import Tarnwell

// The one open dialog of the main window; each is made afresh at its opening,
// so closing discards all it held.
DocumentLoader {
    id: slot

    required property MainModel model

    document: {
        switch (slot.model.openDialog) {
        case "join": return "JoinDialog.qml";
        case "create": return "CreateCommunityDialog.qml";
        case "community": return "CommunityDialog.qml";
        case "settings": return "SettingsDialog.qml";
        case "phone": return "PhoneDialog.qml";
        default: return "";
        }
    }
    properties: ({ model: slot.model })
}
