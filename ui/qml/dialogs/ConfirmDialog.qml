pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import "../controls"

// The question asked before an action that cannot be undone, drawn like the
// program's other dialogs, over everything (a dialog that asks included): the
// question, "Annuler" and "OK". The guarded action runs only on OK; Annuler,
// Escape and "✕" change nothing. The keyboard goes back where it was. A
// question with two ways forward names both (okText, otherText).
Item {
    id: confirm

    property string text
    property string okText: "OK"
    property string otherText: ""
    signal confirmed()
    signal otherChosen()

    visible: false // takes no place where it is declared; the question is drawn over the window

    property Item question: null
    property Item opener: null

    function open() {
        if (confirm.question)
            return;
        confirm.opener = confirm.Window.activeFocusItem;
        confirm.question = box.createObject(confirm.Window.contentItem, { text: confirm.text });
    }
    // 0: Annuler, 1: OK, 2: the other way forward.
    function answer(choice) {
        const asked = confirm.question;
        confirm.question = null;
        if (asked) {
            asked.visible = false;
            asked.parent = null; // out of the window at once: its keyboard guard lets go
            asked.destroy();
        }
        if (confirm.opener && confirm.opener.visible)
            confirm.opener.forceActiveFocus(Qt.OtherFocusReason);
        if (choice === 1)
            confirm.confirmed();
        else if (choice === 2)
            confirm.otherChosen();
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
            onCloseRequested: confirm.answer(0)
            Flow {
                // The answers at the right end, as in every dialog; they wrap when narrow.
                width: parent.width
                layoutDirection: Qt.RightToLeft
                spacing: Theme.s2
                Btn {
                    variant: "go"
                    text: confirm.okText
                    onClicked: confirm.answer(1)
                }
                Btn {
                    visible: confirm.otherText.length > 0
                    variant: "danger"
                    text: confirm.otherText
                    onClicked: confirm.answer(2)
                }
                Btn {
                    text: "Annuler"
                    onClicked: confirm.answer(0)
                }
            }
        }
    }
}
