import QtQuick
import Tarnwell

// The one open dialog of the main window; each is made afresh at its opening,
// so closing discards all it held.
Loader {
    id: slot

    required property MainModel model
    required property AppRoot app

    sourceComponent: {
        switch (slot.model.openDialog) {
        case "join": return join;
        case "create": return create;
        case "community": return community;
        case "settings": return settings;
        case "phone": return phone;
        default: return null;
        }
    }

    Component { id: join; JoinDialog { model: slot.model } }
    Component { id: create; CreateCommunityDialog { model: slot.model } }
    Component { id: community; CommunityDialog { model: slot.model } }
    Component { id: settings; SettingsDialog { model: slot.model; app: slot.app } }
    Component { id: phone; PhoneDialog { model: slot.model } }
}
