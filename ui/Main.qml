import QtQuick

// The client's root document. Until the screens exist it is the loading screen.
Rectangle {
    id: root
    color: Theme.bg

    Text {
        anchors.centerIn: parent
        text: "Chargement…"
        color: Theme.muted
        font.pixelSize: Theme.bodySize
        Accessible.name: text
    }
}
