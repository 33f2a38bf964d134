import QtQuick
import QtQuick.Templates as T

// A labelled text field, with an optional hint under the label and, when the
// form was refused because of it, a short French explanation under the field.
Column {
    id: field

    property string label
    property string accessibleName: label // for a field drawn without its label
    property string hint
    property string problem // why the last submission stopped here, or empty
    property alias text: input.text
    // Drawn in the empty field; told to assistive technology only when no hint is.
    property string placeholderText
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias input: input
    readonly property bool password: input.echoMode === TextInput.Password

    signal accepted()

    spacing: Theme.s1
    bottomPadding: Theme.s3

    // The label is the field's name. A password field's name never reaches the
    // accessibility bus with Qt 6.4 (its description does): there the label is
    // also a text of its own just before it, where screen readers look for one.
    Text {
        textFormat: Text.PlainText
        visible: field.label.length > 0
        text: field.label
        color: Theme.text
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        Accessible.ignored: !field.password
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        textFormat: Text.PlainText
        visible: field.hint.length > 0
        width: field.width
        wrapMode: Text.Wrap
        text: field.hint
        color: Theme.muted
        font.pixelSize: Theme.small
        Accessible.ignored: true // the field's description
    }
    Item {
        width: field.width
        implicitHeight: Theme.controlHeight
        height: implicitHeight
        T.TextField {
            id: input
            width: field.width
            implicitHeight: Theme.controlHeight
            leftPadding: Theme.s3
            rightPadding: Theme.s3
            topPadding: Theme.s2
            bottomPadding: Theme.s2
            color: Theme.text
            selectionColor: Theme.focus
            selectedTextColor: Theme.bg
            font.pixelSize: Theme.bodySize
            verticalAlignment: TextInput.AlignVCenter
            Accessible.role: Accessible.EditableText
            Accessible.name: field.accessibleName
            // Qt 6.4 hands assistive technology the control's own placeholder as its
            // description, whatever Accessible.description says: the hint goes
            // there (the template draws none; the text below is what shows).
            placeholderText: field.problem || field.hint || field.placeholderText
            Accessible.description: placeholderText
            // Qt 6.4 hands a password field's letters to assistive technology in
            // clear: the field itself stays out of its reach, and `proxy` stands for it.
            Accessible.ignored: field.password
            onAccepted: field.accepted()

            Text {
                textFormat: Text.PlainText
                // The templates draw no placeholder of their own.
                x: input.leftPadding
                width: input.width - input.leftPadding - input.rightPadding
                anchors.verticalCenter: parent.verticalCenter
                visible: input.text.length === 0 && input.preeditText.length === 0
                text: field.placeholderText
                color: Theme.muted
                elide: Text.ElideRight
                font: input.font
                Accessible.ignored: true
            }

            background: Rectangle {
                radius: Theme.radiusField
                color: Theme.bg
                border.width: 1
                border.color: field.problem.length > 0 ? Theme.danger : Theme.line
                FocusRing { target: input }
            }
        }
        Item {
            // What assistive technology sees of a password field, in its place:
            // its label, its state, the focus it passes on, and never its text.
            // Qt 6.4 gives no name for an item marked as a password edit, so the
            // label also leads its description.
            id: proxy
            visible: field.password
            anchors.fill: parent
            Accessible.role: Accessible.EditableText
            Accessible.name: field.accessibleName
            Accessible.description: (field.problem || field.hint)
                                    ? field.accessibleName + ". " + (field.problem || field.hint)
                                    : field.accessibleName
            Accessible.passwordEdit: true
            Accessible.focusable: true
            Accessible.focused: input.activeFocus
            onActiveFocusChanged: if (activeFocus) input.forceActiveFocus(Qt.OtherFocusReason)
        }
    }
    Text {
        textFormat: Text.PlainText
        visible: field.problem.length > 0
        width: field.width
        text: field.problem
        wrapMode: Text.Wrap
        color: Theme.alertErr.text
        font.pixelSize: Theme.small
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
