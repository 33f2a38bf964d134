import QtQuick
import QtQuick.Dialogs

// Choosing a file to send or where to save one: the desktop's own dialog where
// it offers one, the program's own otherwise (never Qt's light stock dialog).
Item {
    id: choice

    property bool desktop: false
    property string title
    property bool saving: false
    property var nameFilters: []
    property url selectedFile
    readonly property bool opened: choice.desktop ? systemDialog.visible : own.dialog !== null

    signal accepted()
    signal rejected()

    visible: false

    function open() {
        if (choice.desktop) {
            systemDialog.nameFilters = choice.nameFilters;
            systemDialog.selectedFile = choice.selectedFile;
            systemDialog.open();
        } else {
            own.selectedFile = choice.selectedFile;
            own.open();
        }
    }

    FileDialog {
        id: systemDialog
        title: choice.title
        fileMode: choice.saving ? FileDialog.SaveFile : FileDialog.OpenFile
        acceptLabel: choice.saving ? "Enregistrer" : "Ouvrir"
        onAccepted: {
            choice.selectedFile = systemDialog.selectedFile;
            choice.accepted();
        }
        onRejected: choice.rejected()
    }
    FileChooser {
        id: own
        title: choice.title
        saving: choice.saving
        nameFilters: choice.nameFilters
        onAccepted: {
            choice.selectedFile = own.selectedFile;
            choice.accepted();
        }
        onRejected: choice.rejected()
    }
}
