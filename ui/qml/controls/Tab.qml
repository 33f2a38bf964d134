import QtQuick

// One tab of a tab strip: muted text over a transparent line, the selected one in
// the text colour over a seal-red line.
Pressable {
    id: tab

    property bool selected: false

    implicitWidth: label.implicitWidth + 2 * Theme.s3
    implicitHeight: Theme.controlHeight
    Accessible.role: Accessible.PageTab
    Accessible.selected: selected

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: tab.text
        color: tab.selected ? Theme.text : Theme.muted
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        Accessible.ignored: true
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 2
        color: tab.selected ? Theme.seal : "transparent"
    }
}
