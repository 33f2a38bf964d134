import QtQuick
import QtQuick.Dialogs

// The system's OK/Cancel question box: the guarded action runs only on OK.
MessageDialog {
    id: box

    signal confirmed()

    title: "Tarnwell"
    // The linter's type file for this dialog lacks its button names; the engine has them.
    buttons: MessageDialog.Ok | MessageDialog.Cancel // qmllint disable
    onAccepted: box.confirmed()
}
