import QtQuick
import Tarnwell
import "../controls"

// Communities and groups with their badges, the connection state, the user's
// requests and the three buttons of the foot.
Rectangle {
    id: side

    required property MainModel model
    property bool showClose: false
    readonly property bool searching: side.model.search.active
    signal closeRequested()
    signal groupChosen()

    // Ctrl+F: the keyboard goes to the search field, its text selected.
    function focusSearch() {
        searchField.input.selectAll();
        searchField.input.forceActiveFocus(Qt.ShortcutFocusReason);
    }

    Binding {
        target: side.model.search
        property: "markColor"
        value: Theme.warn
    }

    color: Theme.panel
    Accessible.role: Accessible.Pane
    Accessible.name: "Communautés et groupes"

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.line
    }

    Column {
        id: head
        width: parent.width - 1
        Item {
            width: parent.width
            height: headRow.implicitHeight + 2 * Theme.s4
            Row {
                id: headRow
                x: Theme.s4
                y: Theme.s4
                spacing: Theme.s3
                Image {
                    source: "../logo.svg"
                    width: 32
                    height: 32
                    sourceSize.width: 64
                    sourceSize.height: 64
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    StrongText {
                        text: "Tarnwell"
                        Accessible.ignored: true
                    }
                    Row {
                        spacing: Theme.s1
                        Rectangle {
                            width: 8
                            height: 8
                            radius: 4
                            color: side.model.online ? Theme.go : Theme.muted
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: side.model.online ? "Connecté" : "Hors ligne…"
                            color: Theme.muted
                            font.pixelSize: Theme.caption
                            Accessible.role: Accessible.StatusBar
                            Accessible.name: text
                        }
                    }
                }
            }
            Btn {
                visible: side.showClose
                anchors.right: parent.right
                anchors.rightMargin: Theme.s3
                anchors.verticalCenter: parent.verticalCenter
                text: "✕"
                small: true
                ghost: true
                Accessible.name: "Fermer"
                onClicked: side.closeRequested()
            }
        }
        // Why the channel cannot open, while it cannot (a proxy's refusal, a server away).
        Text {
            id: connectionProblem
            visible: !side.model.online && side.model.connectionProblem.length > 0
            x: Theme.s4
            width: parent.width - 2 * Theme.s4
            bottomPadding: Theme.s3
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: side.model.connectionProblem
            color: Theme.warn
            font.pixelSize: Theme.tiny
            Accessible.role: Accessible.StatusBar
            Accessible.name: text
        }
        Rectangle { width: parent.width; height: 1; color: Theme.line }
        Item {
            width: parent.width
            height: searchColumn.implicitHeight + Theme.s3
            Column {
                id: searchColumn
                x: Theme.s3
                y: Theme.s3
                width: parent.width - 2 * Theme.s3
                spacing: Theme.s1
                Field {
                    id: searchField
                    objectName: "searchField"
                    width: parent.width
                    bottomPadding: 0
                    accessibleName: "Rechercher dans l'historique"
                    // The narrow sidebar has no room for the whole name; a screen reader still hears it.
                    placeholderText: width < 240 ? "Rechercher…" : "Rechercher dans l'historique"
                    text: side.model.search.query
                    onTextChanged: side.model.search.query = text
                    // Enter opens the first message found; Down goes to the results.
                    onAccepted: if (results.count > 0) side.openResult(0)
                    // The keys the text field leaves come up to it.
                    Keys.onEscapePressed: side.model.search.clear()
                    Keys.onDownPressed: if (results.count > 0) results.forceActiveFocus(Qt.TabFocusReason)
                }
                Text {
                    id: searchStatus
                    textFormat: Text.PlainText
                    visible: side.searching
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: side.model.search.status
                    color: Theme.muted
                    font.pixelSize: Theme.tiny
                    Accessible.role: Accessible.StatusBar
                    Accessible.name: text
                }
            }
        }
    }

    // `text` with every word wider than `width` cut with "…" to fit.
    function wordsFitting(text, width, metrics, letterSpacing) {
        return text.split(" ").map(word => {
            const spacing = word.length * letterSpacing;
            return metrics.advanceWidth(word) + spacing <= width ? word
                   : metrics.elidedText(word, Qt.ElideRight, Math.max(0, width - spacing));
        }).join(" ");
    }

    function openResult(row) {
        side.model.search.open(row);
        side.groupChosen();
    }

    // The messages found, in place of the communities while a search is typed.
    ListView {
        id: results
        objectName: "searchResults"
        visible: side.searching
        anchors.top: head.bottom
        anchors.bottom: foot.top
        width: parent.width - 1
        clip: true
        topMargin: Theme.s2
        bottomMargin: Theme.s2
        leftMargin: Theme.s2
        rightMargin: Theme.s2
        spacing: 2
        model: side.model.search
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: true
        activeFocusOnTab: visible
        Accessible.role: Accessible.List
        Accessible.name: "Messages trouvés"
        Keys.onEscapePressed: {
            side.model.search.clear();
            side.focusSearch();
        }
        Keys.onUpPressed: event => {
            if (results.currentIndex <= 0)
                side.focusSearch();
            else
                event.accepted = false;
        }
        onCountChanged: if (currentIndex < 0 && count > 0) currentIndex = 0
        // qmllint disable unqualified
        delegate: SearchResultDelegate {
            width: results.width - results.leftMargin - results.rightMargin
            focus: ListView.isCurrentItem
            focusPolicy: Qt.ClickFocus
            current: index === results.currentIndex
            onActivated: {
                results.currentIndex = index;
                side.openResult(index);
            }
        }
        // qmllint enable unqualified
    }

    ListView {
        id: list
        visible: !side.searching
        anchors.top: head.bottom
        // As tall as its rows, so that the user's requests follow them, up to the
        // room left: then it scrolls and the requests stay in sight below it.
        height: Math.min(contentHeight + topMargin + bottomMargin,
                         foot.y - head.height - requestsBox.height)
        width: parent.width - 1
        clip: true
        topMargin: Theme.s2
        bottomMargin: Theme.s2
        leftMargin: Theme.s2
        rightMargin: Theme.s2
        model: side.model.sidebar
        boundsBehavior: Flickable.StopAtBounds
        // One stop in the Tab order: the current row. The arrow keys move between
        // rows (groups and community headers), Enter or Space presses the row.
        keyNavigationEnabled: true
        Accessible.role: Accessible.List
        Accessible.name: "Communautés et groupes"

        // The rows reach the sidebar by id; the linter sees ids from an unbound
        // component as unqualified, so it is told so for them.
        // qmllint disable unqualified
        delegate: Loader {
            id: rowLoader
            required property string rowKind
            required property string communityId
            required property string name
            required property string groupId
            required property string kindLabel
            required property int badge
            required property bool current
            required property bool mentioned
            required property int index
            width: list.width - list.leftMargin - list.rightMargin
            sourceComponent: rowKind === "community" ? communityRow : groupRow
            focus: ListView.isCurrentItem
            // The open group is where the keyboard enters the list.
            onCurrentChanged: if (current) list.currentIndex = index
            Component.onCompleted: if (current) list.currentIndex = index

            Component {
                id: communityRow
                Item {
                    height: communityTitle.implicitHeight + 2 * Theme.s2 + (index > 0 ? Theme.s3 : 0)
                    Row {
                        id: communityTitle
                        y: (index > 0 ? Theme.s3 : 0) + Theme.s2
                        x: Theme.s2
                        width: parent.width - 2 * Theme.s2
                        spacing: Theme.s2
                        Text {
                            id: communityName
                            textFormat: Text.PlainText
                            width: parent.width - manage.width - Theme.s2
                            anchors.verticalCenter: parent.verticalCenter
                            // Lines break between words only; a word wider than the
                            // column is cut with "…" (a screen reader hears it whole).
                            text: side.wordsFitting(name.toUpperCase(), width, titleMetrics,
                                                    font.letterSpacing)
                            wrapMode: Text.WordWrap
                            color: Theme.muted
                            font.pixelSize: Theme.communitySize
                            font.weight: Font.Bold
                            font.letterSpacing: 0.08 * Theme.communitySize
                            Accessible.role: Accessible.Heading
                            Accessible.name: name
                            FontMetrics {
                                id: titleMetrics
                                font.pixelSize: communityName.font.pixelSize
                                font.weight: communityName.font.weight
                            }
                        }
                        Btn {
                            id: manage
                            focus: true
                            focusPolicy: index === list.currentIndex ? Qt.StrongFocus : Qt.ClickFocus
                            small: true
                            ghost: true
                            text: "Gérer"
                            Accessible.name: "Gérer " + name
                            Accessible.description: badge > 0 ? badge + " en attente" : ""
                            rightPadding: badge > 0 ? manageBadge.width + Theme.s3 + Theme.s2 : Theme.s3
                            onClicked: side.model.manageCommunity(communityId)
                            Badge {
                                id: manageBadge
                                count: badge
                                anchors.right: parent.right
                                anchors.rightMargin: Theme.s2
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
            Component {
                id: groupRow
                GroupDelegate {
                    focus: true
                    focusPolicy: index === list.currentIndex ? Qt.StrongFocus : Qt.ClickFocus
                    groupName: name
                    kind: kindLabel
                    count: badge
                    isCurrent: current
                    mentioned: rowLoader.mentioned
                    onClicked: {
                        side.model.openGroupById(groupId);
                        side.groupChosen();
                    }
                }
            }
        }

        // qmllint enable unqualified
    }

    // After the list in the item tree too, so that a screen reader reads the
    // requests after the communities, as they are drawn.
    Item {
        id: requestsBox
        visible: !side.searching
        anchors.top: list.bottom
        width: parent.width - 1
        height: requests.visible ? requests.height + 2 * Theme.s2 : 0
        Card {
            id: requests
            visible: side.model.requestLines.length > 0
            x: Theme.s4
            y: Theme.s2
            width: parent.width - 2 * Theme.s4
            StrongText {
                text: "Mes demandes"
                Accessible.role: Accessible.Heading
            }
            Repeater {
                model: side.model.requestLines
                BodyText {
                    required property string modelData
                    width: parent ? parent.width : implicitWidth // the card's column
                    muted: true
                    text: modelData
                }
            }
        }
    }

    Column {
        id: foot
        anchors.bottom: parent.bottom
        width: parent.width - 1
        Rectangle { width: parent.width; height: 1; color: Theme.line }
        Column {
            x: Theme.s3
            width: parent.width - 2 * Theme.s3
            topPadding: Theme.s3
            bottomPadding: Theme.s3
            spacing: Theme.s2
            // Full-width buttons: their labels need no more room at the sides.
            Btn {
                width: parent.width
                leftPadding: Theme.s2
                rightPadding: Theme.s2
                variant: "go"
                text: "Rejoindre avec un code"
                onClicked: side.model.showDialog("join")
            }
            Btn {
                width: parent.width
                leftPadding: Theme.s2
                rightPadding: Theme.s2
                text: "Installer sur mon téléphone"
                onClicked: side.model.showDialog("phone")
            }
            Btn {
                width: parent.width
                leftPadding: Theme.s2
                rightPadding: Theme.s2
                text: "Paramètres"
                onClicked: side.model.showDialog("settings")
            }
        }
    }
}
