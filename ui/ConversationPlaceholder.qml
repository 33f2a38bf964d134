import QtQuick
import Tarnwell

// The open group's header with its panel toggles; the message list and the
// composer come with the conversation view.
Item {
    id: view

    required property MainModel model

    Rectangle {
        id: header
        width: parent.width
        height: row.implicitHeight + 2 * Theme.s3
        color: "transparent"
        Row {
            id: row
            x: Theme.s4
            y: Theme.s3
            width: parent.width - 2 * Theme.s4
            spacing: Theme.s3
            Column {
                width: parent.width - toggles.width - Theme.s3
                anchors.verticalCenter: parent.verticalCenter
                Heading {
                    level: 2
                    width: parent.width
                    text: view.model.openGroupName
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
                BodyText {
                    muted: true
                    font.pixelSize: Theme.communitySize
                    text: (view.model.openGroupKind === "annonces" ? "Annonces"
                          : view.model.openGroupKind === "maison" ? "Entreprise" : "Inter-entreprises")
                          + " · " + view.model.memberCount + " membre(s)"
                }
            }
            Row {
                id: toggles
                spacing: Theme.s2
                anchors.verticalCenter: parent.verticalCenter
                Btn {
                    small: true
                    text: "Membres"
                    checkable: false
                    Accessible.checked: view.model.openPanel === "members"
                    onClicked: view.model.openPanel = view.model.openPanel === "members" ? "" : "members"
                }
                Btn {
                    small: true
                    visible: view.model.openGroupAdmin
                    text: "Admin"
                    rightPadding: view.model.openGroupPending > 0 ? adminBadge.width + Theme.s3 + Theme.s2 : Theme.s3
                    Accessible.checked: view.model.openPanel === "admin"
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
}
