import QtQuick

// The two answers to one request, each named with what it decides.
Row {
    id: row

    // Who or what is decided, read after the verb ("Refuser Bob Koné").
    required property string subject
    property string acceptText: "Accepter"

    signal decided(bool approve)

    spacing: Theme.s1

    Btn {
        small: true
        variant: "go"
        text: row.acceptText
        Accessible.name: row.acceptText + " " + row.subject
        onClicked: row.decided(true)
    }
    Btn {
        small: true
        variant: "danger"
        text: "Refuser"
        Accessible.name: "Refuser " + row.subject
        onClicked: row.decided(false)
    }
}
