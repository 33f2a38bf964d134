import QtQuick

// `alert-err`, `alert-ok` or `alert-warn`: nothing is drawn while the text is empty.
Rectangle {
    id: alert

    property string kind: "err"
    property string text
    readonly property var look: kind === "ok" ? Theme.alertOk
                              : kind === "warn" ? Theme.alertWarn : Theme.alertErr

    visible: text.length > 0
    implicitHeight: visible ? body.implicitHeight + 2 * Theme.s3 : 0
    radius: Theme.radiusField
    color: look.fill
    border.width: 1
    border.color: look.border

    Accessible.role: kind === "ok" ? Accessible.StatusBar : Accessible.AlertMessage
    Accessible.name: text

    Text {
        id: body
        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.margins: Theme.s3
        text: alert.text
        wrapMode: Text.Wrap
        color: alert.look.text
        font.pixelSize: Theme.bodySize
        Accessible.ignored: true
    }
}
