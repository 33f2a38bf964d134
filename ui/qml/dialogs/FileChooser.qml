pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Qt.labs.folderlistmodel
import Tarnwell
import "../controls"

// The program's own file dialog, for desktops whose portal offers none: drawn
// like every other dialog, over the whole window. A folder field that takes a
// typed path, the usual places, the folder's content (folders first, hidden
// files left out), and in saving the name to give; replacing a file is asked
// first. Accepting sets `selectedFile` and emits `accepted`; anything else
// emits `rejected`. The keyboard goes back where it was.
Item {
    id: chooser

    property string title
    property bool saving: false
    property string acceptLabel: saving ? "Enregistrer" : "Ouvrir"
    property url currentFolder: FilePlaces.documents
    property url selectedFile
    // As for Qt's dialogs: "Document PDF (*.pdf)"; the first one applies.
    property var nameFilters: []

    signal accepted()
    signal rejected()

    visible: false // takes no place where it is declared; the dialog is drawn over the window

    property Item dialog: null
    property Item opener: null

    function open() {
        if (chooser.dialog)
            return;
        chooser.opener = chooser.Window.activeFocusItem;
        const suggested = chooser.saving && FilePlaces.isFolder(FilePlaces.parentOf(chooser.selectedFile));
        chooser.dialog = frame.createObject(chooser.Window.contentItem, {
            folder: suggested ? FilePlaces.parentOf(chooser.selectedFile) : chooser.currentFolder,
            name: chooser.saving ? FilePlaces.fileNameOf(chooser.selectedFile) : ""
        });
    }
    function finish(file) {
        const shown = chooser.dialog;
        chooser.dialog = null;
        if (shown) {
            chooser.currentFolder = shown.folder; // the next opening starts where this one ended
            shown.visible = false;
            shown.parent = null; // out of the window at once: its keyboard guard lets go
            shown.destroy();
        }
        if (chooser.opener && chooser.opener.visible)
            chooser.opener.forceActiveFocus(Qt.OtherFocusReason);
        if (file && file.toString().length > 0) {
            chooser.selectedFile = file;
            chooser.accepted();
        } else {
            chooser.rejected();
        }
    }
    Component.onDestruction: {
        if (chooser.dialog)
            chooser.dialog.destroy();
    }

    Component {
        id: frame
        Modal {
            id: modal
            objectName: "fileChooser"
            title: chooser.title
            wide: true
            onCloseRequested: chooser.finish("")

            property url folder
            property string name
            readonly property var patterns: {
                const first = chooser.nameFilters.length > 0 ? chooser.nameFilters[0] : "";
                const inside = first.match(/\(([^)]*)\)/);
                return inside ? inside[1].split(" ").filter(p => p.length > 0 && p !== "*") : [];
            }

            function go(url) {
                if (!FilePlaces.isFolder(url)) {
                    place.problem = "Ce dossier n'existe pas.";
                    return false;
                }
                place.problem = "";
                modal.folder = url;
                place.text = FilePlaces.pathOf(url);
                return true;
            }
            // A row pressed twice, or Enter on it: a folder opens, a file is the answer.
            function activate(url, isFolder, fileName) {
                if (isFolder) {
                    modal.go(url);
                } else if (chooser.saving) {
                    nameField.text = fileName;
                    modal.acceptName();
                } else {
                    chooser.finish(url);
                }
            }
            function acceptName() {
                const name = nameField.text.trim();
                if (name.length === 0) {
                    nameField.problem = "Donne un nom au fichier.";
                    return;
                }
                if (name.indexOf("/") >= 0 || name === "." || name === "..") {
                    nameField.problem = "Un nom de fichier ne contient pas « / » et n'est pas « . » ou « .. ».";
                    return;
                }
                const target = FilePlaces.child(modal.folder, name);
                if (FilePlaces.isFolder(target)) {
                    modal.go(target);
                    return;
                }
                // Never saved through: a link planted under the name could lead anywhere.
                if (FilePlaces.isLink(target)) {
                    nameField.problem = "« " + name + " » est un lien : choisis un autre nom.";
                    return;
                }
                nameField.problem = "";
                if (FilePlaces.isFile(target)) {
                    replace.target = target;
                    replace.text = "Le fichier « " + name + " » existe déjà. Le remplacer ?";
                    replace.open();
                    return;
                }
                chooser.finish(target);
            }
            function acceptChoice() {
                if (chooser.saving) {
                    modal.acceptName();
                    return;
                }
                const at = entries.currentIndex;
                if (at < 0 || at >= entries.count) {
                    list.problem = "Choisis un fichier dans la liste.";
                    return;
                }
                modal.activate(content.get(at, "fileUrl"), content.get(at, "fileIsDir"),
                               content.get(at, "fileName"));
            }

            // Saving starts on the name, its base selected, ready to be typed over.
            Component.onCompleted: {
                if (chooser.saving) {
                    nameField.input.forceActiveFocus(Qt.TabFocusReason);
                    const dot = modal.name.lastIndexOf(".");
                    nameField.input.select(0, dot > 0 ? dot : modal.name.length);
                }
            }

            ConfirmDialog {
                id: replace
                property url target
                onConfirmed: chooser.finish(replace.target)
            }

            Field {
                id: place
                width: parent.width
                label: "Dossier"
                text: FilePlaces.pathOf(modal.folder)
                hint: "Tape un chemin et appuie sur Entrée pour y aller."
                onAccepted: {
                    const typed = FilePlaces.fromTyped(place.text, modal.folder);
                    if (!chooser.saving && FilePlaces.isFile(typed))
                        chooser.finish(typed);
                    else
                        modal.go(typed);
                }
            }
            Flow {
                width: parent.width
                spacing: Theme.s2
                Btn {
                    small: true
                    text: "Dossier parent"
                    onClicked: modal.go(FilePlaces.parentOf(modal.folder))
                }
                Btn {
                    small: true
                    text: "Dossier personnel"
                    onClicked: modal.go(FilePlaces.home)
                }
                Btn {
                    small: true
                    text: "Documents"
                    onClicked: modal.go(FilePlaces.documents)
                }
                Btn {
                    small: true
                    text: "Téléchargements"
                    onClicked: modal.go(FilePlaces.downloads)
                }
            }

            Column {
                id: list
                width: parent.width
                spacing: Theme.s1
                property string problem

                Rectangle {
                    width: parent.width
                    // Room for the name below it when saving, without scrolling the dialog.
                    height: Math.max(160, Math.min(320, chooser.Window.height * (chooser.saving ? 0.28 : 0.4)))
                    color: Theme.bg
                    radius: Theme.radiusField
                    border.width: 1
                    border.color: list.problem.length > 0 ? Theme.danger : Theme.line

                    ListView {
                        id: entries
                        anchors.fill: parent
                        anchors.margins: Theme.s1
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        // One stop in the Tab order, which lands on the current row; the
                        // arrow keys move between rows.
                        keyNavigationEnabled: true
                        activeFocusOnTab: true
                        Accessible.role: Accessible.List
                        Accessible.name: "Contenu de " + FilePlaces.pathOf(modal.folder)
                        Accessible.description: list.problem
                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_Backspace) {
                                modal.go(FilePlaces.parentOf(modal.folder));
                                event.accepted = true;
                            }
                        }

                        model: FolderListModel {
                            id: content
                            folder: modal.folder
                            showDirsFirst: true
                            showHidden: false
                            showDotAndDotDot: false
                            sortCaseSensitive: false
                            nameFilters: modal.patterns
                            // Each folder starts at its first row.
                            onFolderChanged: entries.currentIndex = 0
                        }
                        delegate: Entry {
                            width: entries.width
                            focus: ListView.isCurrentItem
                            focusPolicy: Qt.ClickFocus
                            current: index === entries.currentIndex
                            onClicked: {
                                entries.currentIndex = index;
                                list.problem = "";
                                if (chooser.saving && !fileIsDir)
                                    nameField.text = fileName;
                            }
                            onDoubleClicked: modal.activate(fileUrl, fileIsDir, fileName)
                            onActivated: modal.activate(fileUrl, fileIsDir, fileName)
                        }

                        Caption {
                            visible: entries.count === 0 && content.status === FolderListModel.Ready
                            anchors.centerIn: parent
                            text: modal.patterns.length > 0 ? "Aucun fichier de ce type ici." : "Ce dossier est vide."
                        }
                    }
                }
                Caption {
                    visible: list.problem.length > 0
                    width: parent.width
                    color: Theme.danger
                    text: list.problem
                }
                Caption {
                    visible: modal.patterns.length > 0
                    width: parent.width
                    text: "Fichiers montrés : " + (chooser.nameFilters.length > 0 ? chooser.nameFilters[0] : "")
                }
            }

            Field {
                id: nameField
                visible: chooser.saving
                width: parent.width
                label: "Nom du fichier"
                text: modal.name
                onAccepted: modal.acceptName()
            }

            Row {
                x: parent.width - width // the answers at the right end, as in every dialog
                spacing: Theme.s2
                Btn {
                    text: "Annuler"
                    onClicked: chooser.finish("")
                }
                Btn {
                    variant: "go"
                    text: chooser.acceptLabel
                    onClicked: modal.acceptChoice()
                }
            }
        }
    }

    // A row of the folder's content: its icon, its name, and the size of a file.
    component Entry: T.ItemDelegate {
        id: entry

        required property int index
        required property string fileName
        required property url fileUrl
        required property bool fileIsDir
        required property var fileSize
        property bool current: false

        signal activated()

        implicitHeight: Math.max(32, entryName.implicitHeight + 2 * Theme.s2)
        Accessible.role: Accessible.ListItem
        Accessible.name: fileName + (fileIsDir ? ", dossier" : ", " + FilePlaces.sizeText(fileSize))
        Accessible.selected: current
        Accessible.onPressAction: activated()
        Keys.onReturnPressed: activated()
        Keys.onEnterPressed: activated()
        Keys.onSpacePressed: activated()

        HoverHandler {
            id: hover
        }
        background: Rectangle {
            radius: Theme.radiusField
            // The current row is marked strongly while the keyboard is on it.
            color: entry.current && entry.activeFocus ? Theme.sealDim
                 : entry.current || hover.hovered ? Theme.panel2 : "transparent"
            FocusRing { target: entry }
        }
        contentItem: Item { // qmllint disable
            implicitHeight: entryName.implicitHeight
            Item {
                id: glyph
                x: Theme.s2
                width: 18
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
                // A folder: a tab over a body; a file: a sheet with its corner folded.
                Rectangle {
                    visible: entry.fileIsDir
                    width: 8; height: 4; radius: 1
                    color: Theme.muted
                }
                Rectangle {
                    visible: entry.fileIsDir
                    y: 3; width: parent.width; height: parent.height - 3; radius: 2
                    color: Theme.muted
                }
                Rectangle {
                    visible: !entry.fileIsDir
                    x: 3; width: 12; height: parent.height; radius: 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.muted
                }
            }
            Text {
                id: entryName
                textFormat: Text.PlainText
                anchors.left: glyph.right
                anchors.leftMargin: Theme.s3
                anchors.right: size.left
                anchors.rightMargin: Theme.s3
                anchors.verticalCenter: parent.verticalCenter
                text: entry.fileName
                wrapMode: Text.WrapAnywhere // a long name is read whole
                color: Theme.text
                font.pixelSize: Theme.bodySize
                Accessible.ignored: true
            }
            Text {
                id: size
                textFormat: Text.PlainText
                anchors.right: parent.right
                anchors.rightMargin: Theme.s3
                anchors.verticalCenter: parent.verticalCenter
                text: entry.fileIsDir ? "" : FilePlaces.sizeText(entry.fileSize)
                color: Theme.muted
                font.pixelSize: Theme.small
                Accessible.ignored: true
            }
        }
    }
}
