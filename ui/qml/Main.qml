import QtQuick
import Tarnwell
import "controls"

// The client's root document: the start-up flow chooses what fills the window.
Rectangle {
    id: root
    color: Theme.bg

    // The program around the screens, given when the document is made.
    required property HostBridge hostBridge

    AppRoot {
        id: appRoot
        host: root.hostBridge
    }

    // Each screen is made afresh with the application it works on; the screens
    // are documents of their own, given `app` as they are made.
    Loader {
        id: screen
        anchors.fill: parent
        readonly property string view: appRoot.view
        onViewChanged: show()
        Component.onCompleted: show()
        function show() {
            if (view === "auth")
                setSource("screens/SignInScreen.qml", { app: appRoot });
            else if (view === "app")
                setSource("screens/MainWindow.qml", { app: appRoot });
            else
                sourceComponent = loading;
        }
    }

    Component {
        id: loading
        Item {
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "Chargement…"
                color: Theme.muted
                font.pixelSize: Theme.bodySize
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
