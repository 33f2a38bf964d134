pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import "../controls"
import "../dialogs"

// What can be done with one message, opened by its "⋯" button, the menu key or
// Shift+F10: reply, react (eight common emoji, or any other typed), and for the
// user's own messages of less than a day, edit and delete for everyone (asked
// first). Drawn like the program's dialogs; the keyboard goes back to the list.
Item {
    id: actions

    signal replyChosen(int row)
    signal editChosen(int row)
    signal deleteConfirmed(int row)
    signal reactionChosen(int row, string emoji)

    readonly property var commonEmoji: ["👍", "❤️", "😂", "🎉", "😮", "😢", "🙏", "✅"]

    visible: false

    property Item box: null
    property Item opener: null
    property int row: -1

    function open(row, canEdit, canDelete, react) {
        if (actions.box)
            return;
        actions.row = row;
        actions.opener = actions.Window.activeFocusItem;
        actions.box = menu.createObject(actions.Window.contentItem,
                                        { canEdit: canEdit, canDelete: canDelete, picking: react === true });
    }
    function close() {
        const shown = actions.box;
        actions.box = null;
        if (shown) {
            shown.visible = false;
            shown.parent = null;
            shown.destroy();
        }
        if (actions.opener && actions.opener.visible)
            actions.opener.forceActiveFocus(Qt.OtherFocusReason);
    }
    Component.onDestruction: {
        if (actions.box)
            actions.box.destroy();
    }

    ConfirmDialog {
        id: confirmDelete
        text: "Supprimer ce message pour tous les membres ?"
        okText: "Supprimer pour tous"
        property int row: -1
        onConfirmed: actions.deleteConfirmed(row)
    }

    Component {
        id: menu
        Modal {
            id: modal
            property bool canEdit: false
            property bool canDelete: false
            property bool picking: false
            objectName: "messageActionsDialog"
            title: modal.picking ? "Réagir" : "Actions du message"
            onCloseRequested: actions.close()

            Column {
                visible: !modal.picking
                width: parent.width
                spacing: Theme.s2
                Btn {
                    width: parent.width
                    text: "Répondre"
                    onClicked: {
                        const row = actions.row;
                        actions.close();
                        actions.replyChosen(row);
                    }
                }
                Btn {
                    width: parent.width
                    text: "Réagir"
                    onClicked: modal.picking = true
                }
                Btn {
                    visible: modal.canEdit
                    width: parent.width
                    text: "Modifier"
                    onClicked: {
                        const row = actions.row;
                        actions.close();
                        actions.editChosen(row);
                    }
                }
                Btn {
                    visible: modal.canDelete
                    width: parent.width
                    variant: "danger"
                    text: "Supprimer pour tous"
                    onClicked: {
                        confirmDelete.row = actions.row;
                        actions.close();
                        confirmDelete.open();
                    }
                }
            }
            Column {
                visible: modal.picking
                width: parent.width
                spacing: Theme.s3
                onVisibleChanged: if (visible) firstEmoji.forceActiveFocus(Qt.OtherFocusReason)
                Flow {
                    width: parent.width
                    spacing: Theme.s2
                    Repeater {
                        model: actions.commonEmoji
                        delegate: Btn {
                            id: emojiButton
                            required property string modelData
                            required property int index
                            objectName: index === 0 ? "firstEmoji" : ""
                            text: emojiButton.modelData
                            font.family: Theme.emoji
                            font.pixelSize: Theme.h2
                            onClicked: modal.react(emojiButton.modelData)
                            Component.onCompleted: if (index === 0) firstEmoji.target = emojiButton
                        }
                    }
                }
                QtObject {
                    id: firstEmoji
                    property Item target: null
                    function forceActiveFocus(reason) {
                        if (target)
                            target.forceActiveFocus(reason);
                    }
                }
                Field {
                    id: other
                    width: parent.width
                    label: "Autre emoji"
                    onAccepted: modal.react(other.text)
                }
                Flow {
                    width: parent.width
                    layoutDirection: Qt.RightToLeft
                    spacing: Theme.s2
                    Btn {
                        variant: "go"
                        text: "Réagir"
                        enabled: other.text.trim().length > 0
                        onClicked: modal.react(other.text)
                    }
                    Btn {
                        text: "Annuler"
                        onClicked: actions.close()
                    }
                }
            }
            function react(emoji) {
                const row = actions.row;
                actions.close();
                actions.reactionChosen(row, emoji.trim());
            }
        }
    }
}
