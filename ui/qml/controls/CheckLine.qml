import QtQuick
import QtQuick.Templates as T

// `check`: an 18-pixel box beside its text, aligned to the top.
T.CheckBox {
    id: check

    property string problem

    implicitWidth: contentItem.implicitWidth
    implicitHeight: Math.max(18 + 3, contentItem.implicitHeight)
    focusPolicy: Qt.StrongFocus
    spacing: Theme.s2
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.description: problem
    Accessible.checked: checked
    Accessible.onPressAction: toggle()
    Accessible.onToggleAction: toggle()

    HoverHandler { cursorShape: Qt.PointingHandCursor }

    indicator: Rectangle {
        x: 0
        y: 3
        width: 18
        height: 18
        radius: 4
        color: check.checked ? Theme.go : Theme.bg
        border.width: 1
        border.color: check.problem.length > 0 ? Theme.danger
                    : check.checked ? Theme.go : Theme.muted
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: check.checked
            text: "✓"
            color: Theme.white
            font.pixelSize: 14
            font.weight: Font.Bold
        }
        FocusRing { target: check }
    }
    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: 18 + check.spacing
        text: check.text
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: Theme.bodySize
        Accessible.ignored: true
    }
}
