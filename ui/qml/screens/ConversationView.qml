pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Tarnwell
import "../controls"
import "../dialogs"

// The open group: its header with the panel toggles, its messages, the alerts and
// the composer.
Item {
    id: view

    required property MainModel model
    // What a panel floating over a narrow window leaves uncovered: the header with
    // its toggles, and the composer.
    readonly property real headerHeight: header.height
    readonly property real composerHeight: composerBar.height

    // The window's keyboard goes to the message box when no control holds it
    // (the main window's first appearance: the sign-in screen and its field went).
    Component.onCompleted: {
        const holder = view.Window.activeFocusItem;
        if (conversation.mayPost && (!holder || !holder.visible || !holder.activeFocusOnTab))
            composer.forceActiveFocus(Qt.OtherFocusReason);
    }

    ConversationModel {
        id: conversation
        main: view.model
        // Each group keeps its own unsent text.
        onDraftChanged: if (composer.text !== draft) composer.text = draft
        // The first unread message at the top of the view, or a message a search
        // opened in its middle; the list no longer keeps to its end.
        onShowRow: (row, atTop) => {
            list.keepAtEnd = false;
            list.pendingRow = row;
            list.pendingAtTop = atTop;
            Qt.callLater(list.showPending); // qmllint disable
            if (!atTop)
                markTimer.restart();
        }
        onSaveRequested: {
            saveDialog.nameFilters = conversation.saveFilters;
            saveDialog.selectedFile = conversation.saveUrl;
            saveDialog.open();
        }
    }

    Timer {
        id: markTimer
        interval: 2500
        onTriggered: conversation.clearMark()
    }

    MessageActions {
        id: messageActions
        onReplyChosen: (row) => {
            conversation.replyTo(row);
            composer.forceActiveFocus(Qt.OtherFocusReason);
        }
        onEditChosen: (row) => {
            conversation.editMessage(row);
            composer.forceActiveFocus(Qt.OtherFocusReason);
            composer.cursorPosition = composer.length;
        }
        onDeleteConfirmed: (row) => conversation.deleteForEveryone(row)
        onReactionChosen: (row, emoji) => conversation.toggleReaction(row, emoji)
    }
    function openActions(row) {
        const item = list.itemAtIndex(row) as MessageDelegate;
        if (!item || item.kind === "notice" || item.deleted)
            return;
        list.currentIndex = row;
        messageActions.open(row, item.canEdit, item.canDelete, false);
    }

    DocumentFileDialog {
        id: pickDialog
        objectName: "pickDialog"
        desktop: view.model.app?.host?.desktopFileDialogs ?? false
        title: "Envoyer un document"
        // Every acceptance is a pick of its own: the same file can be offered again at once.
        onAccepted: conversation.offerDocument(selectedFile)
    }
    DocumentFileDialog {
        id: saveDialog
        objectName: "saveDialog"
        desktop: view.model.app?.host?.desktopFileDialogs ?? false
        title: "Enregistrer le document"
        saving: true
        onAccepted: conversation.saveTo(selectedFile)
        onRejected: conversation.cancelSave()
    }

    // A narrow conversation puts the toggles under the title and the composer's
    // buttons under its text box, so that neither is squeezed to nothing.
    readonly property bool compact: width < Theme.compactConversationWidth
    // The toggles go under the title as soon as they would leave it less than
    // room for its line of kind and members.
    readonly property bool headerStacked: compact || width - 2 * Theme.s4 - toggles.implicitWidth - Theme.s3 < 420

    Rectangle {
        id: header
        width: parent.width
        height: headGrid.implicitHeight + 2 * Theme.s3
        color: "transparent"
        Grid {
            id: headGrid
            x: Theme.s4
            y: Theme.s3
            width: parent.width - 2 * Theme.s4
            columns: view.headerStacked ? 1 : 2
            rowSpacing: Theme.s2
            columnSpacing: Theme.s3
            verticalItemAlignment: Grid.AlignVCenter
            Column {
                width: view.headerStacked ? headGrid.width : headGrid.width - toggles.width - Theme.s3
                Heading {
                    level: 2
                    width: parent.width
                    text: view.model.openGroupName
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
                BodyText {
                    width: parent.width
                    muted: true
                    font.pixelSize: Theme.communitySize
                    text: conversation.kindText + " · chiffré de bout en bout · " + view.model.memberCount + " membre(s)"
                }
            }
            Row {
                id: toggles
                spacing: Theme.s2
                // Which of this group's messages notify on this device.
                ChoiceList {
                    id: notifications
                    objectName: "notificationMode"
                    width: 280
                    implicitHeight: Theme.smallControlHeight
                    font.pixelSize: Theme.smallButton
                    accessibleName: "Notifications"
                    textRole: "label"
                    valueRole: "value"
                    displayText: "Notifications : " + currentText
                    readonly property var options: [
                        { label: "Tous les messages", value: "all" },
                        { label: "Seulement les mentions", value: "mentions" },
                        { label: "Aucune", value: "none" }
                    ]
                    model: options
                    currentIndex: options.findIndex(option => option.value === view.model.openGroupNotifications)
                    onActivated: (index) => {
                        const chosen = options[index].value;
                        currentIndex = Qt.binding(() => options.findIndex(option => option.value === view.model.openGroupNotifications));
                        view.model.setOpenGroupNotifications(chosen);
                    }
                }
                Btn {
                    small: true
                    text: "Membres"
                    down: view.model.openPanel === "members"
                    Accessible.checkable: true
                    Accessible.checked: view.model.openPanel === "members"
                    onClicked: view.model.openPanel = view.model.openPanel === "members" ? "" : "members"
                }
                Btn {
                    small: true
                    visible: view.model.openGroupAdmin
                    text: "Admin"
                    down: view.model.openPanel === "admin"
                    Accessible.checkable: true
                    Accessible.checked: view.model.openPanel === "admin"
                    Accessible.description: view.model.openGroupPending > 0 ? view.model.openGroupPending + " en attente" : ""
                    rightPadding: view.model.openGroupPending > 0 ? adminBadge.width + Theme.s3 + Theme.s2 : Theme.s3
                    onClicked: view.model.openPanel = view.model.openPanel === "admin" ? "" : "admin"
                    Badge {
                        id: adminBadge
                        count: view.model.openGroupPending
                        anchors.right: parent.right
                        anchors.rightMargin: Theme.s2
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.line
        }
    }


    ListView {
        id: list
        objectName: "messageList"
        anchors.top: header.bottom
        anchors.bottom: alerts.top
        width: parent.width
        clip: true
        topMargin: Theme.s4
        bottomMargin: Theme.s4
        leftMargin: Theme.s4
        rightMargin: Theme.s4
        spacing: Theme.s2
        model: conversation.messages
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: true
        keyNavigationEnabled: true
        Accessible.role: Accessible.List
        Accessible.name: "Messages"
        // Whenever the number of messages changes, the very bottom shows at once;
        // a list read at its bottom stays there while the window or a bubble grows
        // (bubbles above are measured only as they are drawn).
        property bool keepAtEnd: true
        readonly property bool nearEnd: contentY + height >= originY + contentHeight + bottomMargin - 2
        // Qt.callLater is a method; the linter's type file says "property".
        onCountChanged: {
            keepAtEnd = true;
            Qt.callLater(list.toEnd); // qmllint disable
        }
        onMovementEnded: keepAtEnd = nearEnd
        onHeightChanged: if (keepAtEnd) Qt.callLater(list.toEnd) // qmllint disable
        onContentHeightChanged: if (keepAtEnd && !moving) Qt.callLater(list.toEnd) // qmllint disable
        onOriginYChanged: if (keepAtEnd && !moving) Qt.callLater(list.toEnd) // qmllint disable
        property int pendingRow: -1
        property bool pendingAtTop: false
        function showPending() {
            if (list.pendingRow < 0 || list.pendingRow >= list.count)
                return;
            list.positionViewAtIndex(list.pendingRow, list.pendingAtTop ? ListView.Beginning : ListView.Center);
            list.currentIndex = list.pendingRow;
            list.pendingRow = -1;
            list.keepAtEnd = list.nearEnd;
        }
        function toEnd() {
            list.positionViewAtEnd(); // lays out the last bubbles, flush with the edge
            list.contentY = Math.max(list.contentY, list.originY + list.contentHeight - list.height + list.bottomMargin);
        }
        Keys.onPressed: (event) => {
            // The menu key or Shift+F10: what can be done with the message at hand.
            if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                view.openActions(list.currentIndex);
                event.accepted = true;
            } else if ((event.key === Qt.Key_Home || event.key === Qt.Key_End) && list.count > 0) {
                // The first or the last message, as in every list.
                list.currentIndex = event.key === Qt.Key_Home ? 0 : list.count - 1;
                list.positionViewAtIndex(list.currentIndex, event.key === Qt.Key_Home ? ListView.Beginning : ListView.End);
                list.keepAtEnd = list.nearEnd;
                event.accepted = true;
            } else if (event.key === Qt.Key_PageDown) {
                list.contentY = Math.min(list.contentY + list.height * 0.9,
                                         list.originY + list.contentHeight - list.height + list.bottomMargin);
                list.keepAtEnd = list.nearEnd;
                event.accepted = true;
            } else if (event.key === Qt.Key_PageUp) {
                list.contentY = Math.max(list.contentY - list.height * 0.9, list.originY - list.topMargin);
                list.keepAtEnd = list.nearEnd;
                event.accepted = true;
            }
        }

        delegate: MessageDelegate {
            width: list.width - list.leftMargin - list.rightMargin
            onDownloadRequested: conversation.download(index)
            onImportRequested: conversation.importHistory(index)
            onActionsRequested: view.openActions(index)
            onQuoteActivated: conversation.openQuote(index)
            onReactionToggled: (emoji) => conversation.toggleReaction(index, emoji)
        }

        Text {
            textFormat: Text.PlainText
            visible: list.count === 0
            anchors.centerIn: parent
            width: Math.min(520, parent.width - 2 * Theme.s5)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Aucun message sur cet appareil. Les messages sont gardés uniquement sur tes appareils."
            color: Theme.muted
            font.pixelSize: Theme.bodySize
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Column {
        id: alerts
        anchors.bottom: composerBar.top
        x: Theme.s4
        width: parent.width - 2 * Theme.s4
        spacing: 0
        // Room between the last message and an alert.
        topPadding: conversation.error.length > 0 || conversation.notice.length > 0 ? Theme.s2 : 0
        Alert {
            width: parent.width
            kind: "err"
            text: conversation.error
        }
        Item { width: 1; height: conversation.error.length > 0 ? Theme.s3 : 0 }
        Alert {
            width: parent.width
            kind: "ok"
            text: conversation.notice
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: conversation.dismissNotice()
            }
        }
        Item { width: 1; height: conversation.notice.length > 0 ? Theme.s3 : 0 }
    }

    // The members an "@" being typed may name: arrows choose, Enter writes the
    // name, Escape closes; the keyboard stays in the message box.
    Rectangle {
        id: mentionBox
        visible: view.mentionOpen && conversation.mentionCandidates.length > 0
        anchors.bottom: composerBar.top
        x: Theme.s4
        width: Math.min(360, parent.width - 2 * Theme.s4)
        height: mentionList.contentHeight + 2 * Theme.s1
        z: 5
        radius: Theme.radiusField
        color: Theme.panel2
        border.width: 1
        border.color: Theme.line
        ListView {
            id: mentionList
            objectName: "mentionList"
            anchors.fill: parent
            anchors.margins: Theme.s1
            interactive: false
            model: conversation.mentionCandidates
            Accessible.role: Accessible.List
            Accessible.name: "Membres à mentionner"
            delegate: Rectangle {
                id: candidate
                required property var modelData
                required property int index
                width: mentionList.width
                height: candidateName.implicitHeight + Theme.s2
                radius: 4
                color: ListView.isCurrentItem ? Theme.line : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: candidate.modelData.name
                Accessible.selected: ListView.isCurrentItem
                Text {
                    id: candidateName
                    textFormat: Text.PlainText
                    x: Theme.s2
                    anchors.verticalCenter: parent.verticalCenter
                    text: candidate.modelData.name
                    color: Theme.text
                    font.pixelSize: Theme.bodySize
                    Accessible.ignored: true
                }
                TapHandler { onTapped: view.chooseMention(candidate.index) }
            }
        }
    }

    property bool mentionOpen: false
    property int mentionStart: -1
    // An "@" and the start of a name just before the caret opens the list.
    function updateMention() {
        const before = composer.text.slice(0, composer.cursorPosition);
        const typed = before.match(/(?:^|\s)@([^\s@]{0,30})$/);
        if (!typed) {
            view.mentionOpen = false;
            return;
        }
        view.mentionStart = composer.cursorPosition - typed[1].length - 1;
        conversation.findMentions(typed[1]);
        mentionList.currentIndex = 0;
        view.mentionOpen = true;
    }
    function chooseMention(index) {
        const chosen = conversation.mentionCandidates[index];
        if (!chosen)
            return;
        const written = conversation.chooseMention(chosen.userId);
        const end = composer.cursorPosition;
        composer.remove(view.mentionStart, end);
        composer.insert(view.mentionStart, written + " ");
        view.mentionOpen = false;
    }

    Rectangle {
        id: composerBar
        anchors.bottom: parent.bottom
        width: parent.width
        height: (conversation.mayPost ? composeState.height + composerRow.implicitHeight : readOnly.implicitHeight) + 2 * Theme.s3
        color: "transparent"
        Rectangle { width: parent.width; height: 1; color: Theme.line }

        // Replying or editing: what the next send does, and ✕ (or Escape) to give it up.
        Item {
            id: composeState
            visible: conversation.mayPost && conversation.composeMode.length > 0
            x: Theme.s3
            y: Theme.s3
            width: parent.width - 2 * Theme.s3
            height: visible ? Math.max(composeLine.implicitHeight, cancelCompose.height) + Theme.s2 : 0
            Rectangle {
                width: 3
                height: parent.height - Theme.s2
                radius: 1
                color: Theme.focus
            }
            Text {
                id: composeLine
                textFormat: Text.PlainText
                x: Theme.s3
                width: parent.width - Theme.s3 - cancelCompose.width - Theme.s2
                anchors.verticalCenter: cancelCompose.verticalCenter
                text: conversation.composeText
                elide: Text.ElideRight
                color: Theme.muted
                font.pixelSize: Theme.small
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Btn {
                id: cancelCompose
                x: parent.width - width
                small: true
                ghost: true
                text: "✕"
                Accessible.name: conversation.composeMode === "edit" ? "Annuler la modification" : "Annuler la réponse"
                onClicked: {
                    conversation.cancelCompose();
                    composer.forceActiveFocus(Qt.OtherFocusReason);
                }
            }
        }

        BodyText {
            id: readOnly
            visible: !conversation.mayPost
            x: Theme.s3
            y: Theme.s3
            muted: true
            text: "Seuls les admins publient dans les Annonces."
        }
        Item {
            id: composerRow
            visible: conversation.mayPost
            x: Theme.s3
            y: Theme.s3 + composeState.height
            width: parent.width - 2 * Theme.s3
            implicitHeight: view.compact ? textBox.height + Theme.s2 + sendButton.height : textBox.height
            Btn {
                id: documentButton
                y: composerRow.implicitHeight - height
                text: "Document"
                Accessible.name: "Envoyer un document"
                onClicked: pickDialog.open()
            }
            Rectangle {
                id: textBox
                x: view.compact ? 0 : documentButton.width + Theme.s2
                width: view.compact ? parent.width
                                    : parent.width - documentButton.width - sendButton.width - 2 * Theme.s2
                height: Math.min(180, Math.max(44, composer.implicitHeight))
                radius: Theme.radiusField
                color: Theme.bg
                border.width: 1
                border.color: Theme.line
                Flickable {
                    id: composerFlick
                    anchors.fill: parent
                    contentHeight: composer.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    T.TextArea {
                        id: composer
                        width: composerFlick.width
                        // The template sizes nothing itself: without this the box is
                        // shorter than one line and its text is never drawn.
                        implicitHeight: contentHeight + topPadding + bottomPadding
                        wrapMode: TextEdit.Wrap
                        leftPadding: Theme.s3
                        rightPadding: Theme.s3
                        topPadding: Theme.s2 + 2
                        bottomPadding: Theme.s2 + 2
                        color: Theme.text
                        selectionColor: Theme.focus
                        selectedTextColor: Theme.bg
                        font.pixelSize: Theme.bodySize
                        placeholderText: "Écrire un message chiffré…"
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "Message"
                        Accessible.multiLine: true
                        onTextChanged: {
                            conversation.draft = text;
                            view.updateMention();
                        }
                        onCursorPositionChanged: if (view.mentionOpen) view.updateMention()
                        // Pasting copied files offers them; anything else pastes as text.
                        Keys.onPressed: (event) => {
                            const paste = (event.key === Qt.Key_V && (event.modifiers & Qt.ControlModifier))
                                        || (event.key === Qt.Key_Insert && (event.modifiers & Qt.ShiftModifier));
                            const choosing = mentionBox.visible;
                            if (paste && conversation.pasteFiles()) {
                                event.accepted = true;
                            } else if (choosing && event.key === Qt.Key_Down) {
                                mentionList.currentIndex = Math.min(mentionList.currentIndex + 1, mentionList.count - 1);
                                event.accepted = true;
                            } else if (choosing && event.key === Qt.Key_Up) {
                                mentionList.currentIndex = Math.max(mentionList.currentIndex - 1, 0);
                                event.accepted = true;
                            } else if (choosing && event.key === Qt.Key_Escape) {
                                view.mentionOpen = false;
                                event.accepted = true;
                            } else if (event.key === Qt.Key_Escape && conversation.composeMode.length > 0) {
                                conversation.cancelCompose();
                                event.accepted = true;
                            } else if (event.key === Qt.Key_Up && composer.length === 0 && conversation.editLast()) {
                                // Up in an empty box edits the last message sent.
                                composer.cursorPosition = composer.length;
                                event.accepted = true;
                            }
                        }
                        // Enter sends; Shift+Enter breaks the line.
                        Keys.onReturnPressed: (event) => view.onEnter(event)
                        Keys.onEnterPressed: (event) => view.onEnter(event)
                        // Tab moves on, as in every form; a tab character is never wanted here.
                        Keys.onTabPressed: composer.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        // The caret stays in sight while the text grows past the box.
                        onCursorRectangleChanged: {
                            if (cursorRectangle.y < composerFlick.contentY)
                                composerFlick.contentY = cursorRectangle.y;
                            else if (cursorRectangle.y + cursorRectangle.height > composerFlick.contentY + composerFlick.height)
                                composerFlick.contentY = cursorRectangle.y + cursorRectangle.height - composerFlick.height + bottomPadding;
                        }
                        Text {
                            textFormat: Text.PlainText
                            x: composer.leftPadding
                            y: composer.topPadding
                            visible: composer.text.length === 0 && composer.preeditText.length === 0
                            text: composer.placeholderText
                            color: Theme.muted
                            font: composer.font
                            Accessible.ignored: true
                        }
                    }
                }
                FocusRing { target: composer }
            }
            Btn {
                id: sendButton
                x: parent.width - width
                y: composerRow.implicitHeight - height
                variant: "go"
                text: "Envoyer"
                onClicked: conversation.send(composer.text)
            }
        }
    }

    // Files dropped anywhere on the conversation are offered as "Document" offers them.
    DropArea {
        id: drop
        objectName: "documentDrop"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            if (!conversation.mayPost || !drag.hasUrls)
                drag.accepted = false;
        }
        onDropped: (dropped) => {
            conversation.offerFiles(dropped.urls);
            dropped.accept(Qt.CopyAction);
        }
        Rectangle {
            // Nearly opaque: what lies beneath must not mix with the invitation.
            visible: drop.containsDrag
            anchors.fill: parent
            color: Theme.bg
            opacity: 0.94
        }
        Rectangle {
            visible: drop.containsDrag
            anchors.fill: parent
            anchors.margins: Theme.s2
            radius: Theme.radiusCard
            color: "transparent"
            border.width: 2
            border.color: Theme.focus
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "Dépose ici pour envoyer de pair à pair"
                color: Theme.text
                font.pixelSize: Theme.h3
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    function onEnter(event) {
        if (event.modifiers & Qt.ShiftModifier) {
            event.accepted = false; // the text box breaks the line
            return;
        }
        if (mentionBox.visible) {
            view.chooseMention(mentionList.currentIndex);
            return;
        }
        conversation.send(composer.text);
    }
}
