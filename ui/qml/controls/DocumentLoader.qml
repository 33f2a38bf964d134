import QtQuick
import QtQuick.Window

// Shows one document of the screens at a time, made afresh with `properties`
// (required ones included) whenever `document` changes; an empty name shows
// nothing, so whatever the last one held is discarded. Names are paths from the
// root of the screens ("dialogs/JoinDialog.qml"), wherever the loader is used.
Loader {
    id: loader

    property string document
    property var properties: ({})
    // Set once every binding of the loader holds, so the first load has its properties.
    property bool settled: false

    onDocumentChanged: load()
    Component.onCompleted: {
        settled = true;
        load();
    }

    // What had the keyboard when the loader went from nothing to a document:
    // it has it again when the loader shows nothing anymore (a dialog or a panel
    // closes and the button that opened it is focused again).
    property Item focusBefore: null

    function load() {
        if (!loader.settled)
            return;
        if (loader.document.length > 0) {
            if (!loader.item)
                loader.focusBefore = loader.Window.activeFocusItem;
            loader.setSource(Qt.resolvedUrl("../" + loader.document), loader.properties);
        } else {
            const before = loader.focusBefore;
            loader.focusBefore = null;
            loader.source = "";
            if (before && before.visible)
                before.forceActiveFocus(Qt.OtherFocusReason);
        }
    }
}
