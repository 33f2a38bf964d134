import QtQuick
import QtQuick.Dialogs

// The system's OK/Cancel question box: the guarded action runs only on OK.
MessageDialog {
    id: box

    signal confirmed()

    title: "Tarnwell"
    buttons: MessageDialog.Ok | MessageDialog.Cancel
    onAccepted: box.confirmed()
}
