pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import "../controls"

// The question asked before an action that cannot be undone, drawn like the
// program's other dialogs, over everything (a dialog that asks included): the
// question, "Annuler" and "OK". The guarded action runs only on OK; Annuler,
// Escape and "✕" change nothing. The keyboard goes back where it was.
Item {
    id: confirm

    property string text
    signal confirmed()

    visible: false // takes no place where it is declared; the question is drawn over the window

    property Item question: null
    property Item opener: null

    function open() {
        if (confirm.question)
            return;
        confirm.opener = confirm.Window.activeFocusItem;
        confirm.question = box.createObject(confirm.Window.contentItem, { text: confirm.text });
    }
    function answer(yes) {
        const asked = confirm.question;
        confirm.question = null;
        if (asked) {
            asked.visible = false;
            asked.parent = null; // out of the window at once: its keyboard guard lets go
            asked.destroy();
        }
        if (confirm.opener && confirm.opener.visible)
            confirm.opener.forceActiveFocus(Qt.OtherFocusReason);
        if (yes)
            confirm.confirmed();
    }
    Component.onDestruction: {
        if (confirm.question)
            confirm.question.destroy();
    }

    Component {
        id: box
        Modal {
            id: modal
            property string text
            objectName: "question"
            title: modal.text
            z: Theme.zDialog + 1
            onCloseRequested: confirm.answer(false)
            Row {
                x: parent.width - width // the answers at the right end, as in every dialog
                spacing: Theme.s2
                Btn {
                    text: "Annuler"
                    onClicked: confirm.answer(false)
                }
                Btn {
                    variant: "go"
                    text: "OK"
                    onClicked: confirm.answer(true)
                }
            }
        }
    }
}
