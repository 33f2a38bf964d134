import QtQuick
import QtQuick.Window

// The frame of every dialog: a backdrop over the window, a box named by its
// title, "✕" (named "Fermer"), Escape and a press on the backdrop all ask the
// owner to close it; the dialog never closes itself. The keyboard stays in the
// box while it is open (Tab and Shift+Tab go round its controls), starts on its
// first control unless the dialog chose one; its loader gives it back to the
// control that had it before once the dialog is gone.
Rectangle {
    id: modal

    property string title
    property bool wide: false
    default property alias content: body.data
    signal closeRequested()

    anchors.fill: parent
    z: Theme.zDialog
    color: Theme.backdrop
    focus: true

    Keys.onEscapePressed: modal.closeRequested()
    // The box holds the keyboard at once (Escape works from the first moment);
    // its first control takes it once the dialog's own parts completed, unless
    // one of them took it itself.
    Component.onCompleted: {
        if (!modal.inside(modal.Window.activeFocusItem))
            box.forceActiveFocus();
        settle.start();
    }
    Timer {
        id: settle
        interval: 0
        onTriggered: modal.focusFirst()
    }
    Timer {
        id: comeBack
        property Item target: null
        property int reason: Qt.TabFocusReason
        interval: 0
        onTriggered: {
            const holder = modal.Window.activeFocusItem;
            if (target && modal.parent && holder && !modal.inside(holder) && !modal.inQuestionAbove(holder))
                target.forceActiveFocus(reason);
        }
    }

    property Item lastInside: null

    function inside(item) {
        for (let at = item; at; at = at.parent) {
            if (at === box)
                return true;
        }
        return false;
    }
    function focusFirst() {
        const holder = modal.Window.activeFocusItem;
        if (holder !== box && modal.inside(holder))
            return;
        const first = close.nextItemInFocusChain(true);
        (modal.inside(first) ? first : close).forceActiveFocus(Qt.TabFocusReason);
    }
    function inQuestionAbove(item) {
        for (let at = item; at; at = at.parent) {
            if (at !== modal && at.objectName === "question")
                return true;
        }
        return false;
    }
    // The box's controls in the order Tab visits them, "✕" first.
    function chainInside() {
        const chain = [close];
        for (let item = close.nextItemInFocusChain(true); item && modal.inside(item)
             && chain.indexOf(item) < 0 && chain.length < 1000; item = item.nextItemInFocusChain(true))
            chain.push(item);
        return chain;
    }
    // The first control of the box met going from `item` in that direction.
    function nearestInside(item, forward) {
        for (let step = 0; item && step < 1000; ++step) {
            if (modal.inside(item))
                return item;
            item = item.nextItemInFocusChain(forward);
        }
        return close;
    }

    // Tab and Shift+Tab move through the whole window's chain; whatever leaves the
    // box comes back in at its other end, so the keyboard never reaches the
    // controls behind the backdrop.
    Connections {
        target: modal.Window.window
        function onActiveFocusItemChanged() {
            const item = modal.Window.activeFocusItem;
            if (!item || !modal.parent)
                return; // closed: the loader gives the keyboard back to the opener
            if (modal.inside(item)) {
                modal.lastInside = item;
                return;
            }
            if (modal.inQuestionAbove(item))
                return; // a question asked over this dialog holds it for now
            // Leaving from the box's last control goes round to its first, from its
            // first back to its last; what the chain did says the rest.
            const chain = modal.chainInside();
            const last = chain[chain.length - 1];
            let forward = !modal.lastInside || modal.lastInside.nextItemInFocusChain(true) === item;
            if (modal.lastInside === last && last !== close)
                forward = true;
            else if (modal.lastInside === close)
                forward = false;
            comeBack.target = forward ? (modal.lastInside === last ? close : modal.nearestInside(item, true))
                                      : (modal.lastInside === close ? last : modal.nearestInside(item, false));
            comeBack.reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason;
            // Not from inside the focus change itself: Qt would finish its own move
            // after this one and take the keyboard out again.
            comeBack.start();
        }
    }

    MouseArea {
        // A press on the backdrop itself, outside the box.
        anchors.fill: parent
        onPressed: modal.closeRequested()
    }

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: Math.min(modal.wide ? 900 : 560, modal.width - 2 * Theme.s4)
        height: Math.min(frame.contentHeight + 2 * (Theme.s5 - Theme.s1), modal.height * 0.9)
        color: Theme.panel
        radius: Theme.radiusDialog
        border.width: 1
        border.color: Theme.line
        focus: true
        Keys.onEscapePressed: modal.closeRequested()

        Accessible.role: Accessible.Dialog
        Accessible.name: modal.title

        MouseArea {
            anchors.fill: parent // a press inside the box does not close it
        }

        Flickable {
            id: frame
            anchors.fill: parent
            // The clip leaves room for the borders and focus rings at the content's edges.
            anchors.margins: Theme.s5 - Theme.s1
            contentWidth: width
            contentHeight: column.implicitHeight + 2 * Theme.s1
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: column
                x: Theme.s1
                y: Theme.s1
                width: frame.width - 2 * Theme.s1
                spacing: Theme.s3

                Item {
                    width: parent.width
                    height: Math.max(heading.implicitHeight, close.implicitHeight)
                    Heading {
                        id: heading
                        level: 2
                        text: modal.title
                        anchors.left: parent.left
                        anchors.right: close.left
                        anchors.rightMargin: Theme.s2
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Btn {
                        id: close
                        text: "✕"
                        small: true
                        ghost: true
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.name: "Fermer"
                        onClicked: modal.closeRequested()
                    }
                }
                Column {
                    id: body
                    width: parent.width
                    spacing: Theme.s3
                }
            }
        }

        // A long dialog shows that it scrolls, and where it is.
        Rectangle {
            visible: frame.contentHeight > frame.height
            x: parent.width - width - Theme.s1
            y: frame.y + frame.visibleArea.yPosition * frame.height
            width: Theme.s1
            height: frame.visibleArea.heightRatio * frame.height
            radius: width / 2
            color: Theme.muted
            opacity: 0.6
        }
    }
}
