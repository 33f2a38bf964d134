import QtQuick
import Tarnwell

// The client's root document: the start-up flow chooses what fills the window.
Rectangle {
    id: root
    color: Theme.bg

    AppRoot {
        id: appRoot
        host: hostBridge
    }

    Loader {
        anchors.fill: parent
        sourceComponent: appRoot.view === "auth" ? signIn : appRoot.view === "app" ? main : loading
    }

    Component {
        id: loading
        Item {
            Text {
                anchors.centerIn: parent
                text: "Chargement…"
                color: Theme.muted
                font.family: Theme.font
                font.pixelSize: Theme.bodySize
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    Component {
        id: signIn
        SignInScreen { app: appRoot }
    }
    Component {
        id: main
        MainWindow { app: appRoot }
    }
}
