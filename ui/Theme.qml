pragma Singleton
import QtQuick

// The one dark theme: every colour, size and font of the screens comes from here.
QtObject {
    readonly property color bg: "#17191f"
    readonly property color panel: "#1f222a"
    readonly property color panel2: "#262a33"
    readonly property color line: "#323743"
    readonly property color text: "#efe7d8"
    readonly property color muted: "#a8a194"
    readonly property color seal: "#b3373a"
    readonly property color sealDim: "#5a2224"
    readonly property color go: "#23955f"
    readonly property color goHover: "#1c7b4e"
    readonly property color warn: "#d9a93a"
    readonly property color danger: "#e0645f"
    readonly property color focus: "#7fb0ff"
    readonly property color mine: "#2b3a33"

    readonly property int bodySize: 15
    readonly property int s1: 4
    readonly property int s2: 8
    readonly property int s3: 12
    readonly property int s4: 16
    readonly property int s5: 24
    readonly property int s6: 32
    readonly property int radius: 10
}
