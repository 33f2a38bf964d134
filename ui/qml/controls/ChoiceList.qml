pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T

// A choice list: the current option, and the others in a list below it.
T.ComboBox {
    id: control

    property string accessibleName

    implicitWidth: 240
    implicitHeight: Theme.controlHeight
    leftPadding: Theme.s3
    rightPadding: Theme.s3 + 16
    font.pixelSize: Theme.bodySize
    Accessible.role: Accessible.ComboBox
    Accessible.name: accessibleName
    Accessible.description: displayText

    delegate: T.ItemDelegate {
        id: option
        required property var modelData
        required property int index
        text: control.textRole ? modelData[control.textRole] : modelData
        width: control.width
        implicitHeight: Theme.controlHeight
        leftPadding: Theme.s3
        highlighted: control.highlightedIndex === index
        Accessible.role: Accessible.ListItem
        Accessible.name: text
        contentItem: Text {
            textFormat: Text.PlainText
            text: option.text
            color: Theme.text
            font: control.font
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: option.highlighted ? Theme.panel2 : Theme.bg
        }
    }
    contentItem: Text {
        textFormat: Text.PlainText
        text: control.displayText
        color: Theme.text
        font: control.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    indicator: Text {
        textFormat: Text.PlainText
        x: control.width - width - Theme.s3
        anchors.verticalCenter: parent.verticalCenter
        text: "▾"
        color: Theme.muted
        font.pixelSize: Theme.bodySize
    }
    background: Rectangle {
        radius: Theme.radiusField
        color: Theme.bg
        border.width: 1
        border.color: Theme.line
        FocusRing { target: control }
    }
    popup: T.Popup {
        y: control.height
        width: control.width
        implicitHeight: contentItem.implicitHeight + 2
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            color: Theme.bg
            radius: Theme.radiusField
            border.width: 1
            border.color: Theme.line
        }
    }
}
