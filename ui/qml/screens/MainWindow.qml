import QtQuick
import QtQuick.Window
import Tarnwell
import "../controls"
import "../panels"

// The signed-in user's window: the sidebar, the open group or the welcome area,
// the side panel, the warning toast and one dialog at a time.
Item {
    id: window
    objectName: "mainWindow"

    required property AppRoot app
    readonly property bool narrow: width <= Theme.narrowWidth
    readonly property bool tiny: width <= Theme.tinyWidth
    readonly property bool panelShown: vm.openPanel.length > 0 && vm.hasOpenGroup
    // In a very narrow window the sidebar is hidden; this brings it back over it.
    property bool showSide: false

    MainModel {
        id: vm
        app: window.app
        windowActive: Window.active
    }

    // Ctrl+F searches the history, the sidebar brought back if it was hidden;
    // never while a dialog holds the keyboard.
    Shortcut {
        sequence: "Ctrl+F"
        enabled: vm.openDialog.length === 0
        onActivated: {
            window.showSide = true;
            side.focusSearch();
        }
    }

    SidebarPanel {
        id: side
        model: vm
        visible: !window.tiny || window.showSide
        z: window.tiny ? Theme.zSideOverlay : 0
        width: window.tiny ? window.width : window.narrow ? Theme.sideNarrowWidth : Theme.sideWidth
        height: window.height
        showClose: window.tiny
        onCloseRequested: window.showSide = false
        onGroupChosen: window.showSide = false
    }

    Item {
        id: mainArea
        x: window.tiny ? 0 : side.width
        width: window.width - x - (window.panelShown && !window.narrow ? Theme.panelWidth : 0)
        height: window.height

        // Only in a very narrow window: the way back to the sidebar.
        Btn {
            id: menu
            visible: window.tiny
            z: 2
            x: Theme.s3
            y: Theme.s3
            small: true
            text: "☰ Menu"
            Accessible.name: "Afficher les communautés et groupes"
            onClicked: window.showSide = true
        }

        DocumentLoader {
            id: centre
            anchors.fill: parent
            anchors.topMargin: window.tiny ? menu.height + Theme.s3 : 0
            document: vm.hasOpenGroup ? "screens/ConversationView.qml" : "screens/WelcomeView.qml"
            properties: ({ model: vm })
        }
    }

    // The third column, or a panel floating over a narrow window.
    Rectangle {
        id: panel
        visible: window.panelShown
        z: window.narrow ? Theme.zFloatingPanel : 0
        width: window.narrow ? Math.min(Theme.floatingPanelWidth, window.width) : Theme.panelWidth
        // Floating, it leaves the conversation's header (its toggle closes it) and
        // composer uncovered.
        readonly property real coveredTop: window.narrow ? centre.y + (centre.item?.headerHeight ?? 0) : 0
        readonly property real coveredBottom: window.narrow ? (centre.item?.composerHeight ?? 0) : 0
        y: coveredTop
        height: window.height - coveredTop - coveredBottom
        x: window.width - width
        color: Theme.panel

        Rectangle {
            width: 1
            height: parent.height
            color: Theme.line
        }
        Rectangle {
            // The shadow to its left, when it floats.
            visible: window.narrow
            anchors.right: parent.left
            width: 8
            height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Theme.shadow }
            }
        }
        DocumentLoader {
            anchors.fill: parent
            anchors.leftMargin: 1
            // Closing a panel discards its texts, list and code.
            document: !window.panelShown ? ""
                      : vm.openPanel === "admin" ? "panels/AdminPanel.qml" : "panels/MembersPanel.qml"
            properties: ({ model: vm })
        }
    }

    // The warning toast: above the content, below dialogs; a press hides it.
    Alert {
        id: toast
        kind: "warn"
        text: vm.warning
        z: Theme.zToast
        width: Math.min(560, window.width - 2 * Theme.s4)
        x: (window.width - width) / 2
        y: window.height - height - Theme.s3
        Accessible.role: Accessible.AlertMessage
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: vm.dismissWarning()
        }
    }

    DocumentLoader {
        anchors.fill: parent
        z: Theme.zDialog
        document: vm.openDialog.length > 0 ? "dialogs/DialogSlot.qml" : ""
        properties: ({ model: vm })
    }
}
