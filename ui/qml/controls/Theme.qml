pragma Singleton
import QtQuick

// The one dark theme: every colour, size, font and stacking level of the screens
// comes from here; screens never write one of their own.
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
    readonly property color white: "#ffffff"
    readonly property color backdrop: Qt.rgba(0, 0, 0, 0.6)
    readonly property color shadow: Qt.rgba(0, 0, 0, 0.5)

    // Alerts: border, text, background.
    readonly property var alertErr: ({ border: danger, text: "#ffd0cc", fill: "#3a1f1f" })
    readonly property var alertOk: ({ border: go, text: "#c9f2dc", fill: "#18302a" })
    readonly property var alertWarn: ({ border: warn, text: "#f6e2b0", fill: "#352c17" })

    // The first installed family of each stack.
    function firstInstalled(candidates) {
        const installed = Qt.fontFamilies();
        for (let i = 0; i < candidates.length; ++i) {
            if (installed.indexOf(candidates[i]) >= 0)
                return candidates[i];
        }
        return candidates[candidates.length - 1];
    }
    readonly property string mono: firstInstalled(["Cascadia Code", "Consolas", "DejaVu Sans Mono",
                                                   "Liberation Mono", "monospace"])
    // Reactions in colour: the text fonts have black outlines of some emoji (❤, 😂)
    // that would win over the emoji font.
    readonly property string emoji: firstInstalled(["Segoe UI Emoji", "Noto Color Emoji",
                                                    "Apple Color Emoji", "sans-serif"])

    // Sizes in pixels: body 15, rem 16.
    readonly property int rem: 16
    readonly property int bodySize: 15
    readonly property int h1: Math.round(1.6 * rem)
    readonly property int h2: Math.round(1.2 * rem)
    readonly property int h3: rem
    readonly property int small: Math.round(0.85 * rem)
    readonly property int smallButton: Math.round(0.88 * rem)
    readonly property int caption: Math.round(0.8 * rem)
    readonly property int tiny: Math.round(0.72 * rem)
    readonly property int badgeSize: Math.round(0.75 * rem)
    readonly property int communitySize: Math.round(0.78 * rem)

    readonly property int s1: 4
    readonly property int s2: 8
    readonly property int s3: 12
    readonly property int s4: 16
    readonly property int s5: 24
    readonly property int s6: 32

    readonly property int radius: 10
    readonly property int radiusField: 8
    readonly property int radiusCard: 12
    readonly property int radiusDialog: 16

    readonly property int controlHeight: 40
    readonly property int smallControlHeight: 32

    // Layout of the main window.
    readonly property int sideWidth: 280
    readonly property int sideNarrowWidth: 220
    readonly property int panelWidth: 340
    readonly property int floatingPanelWidth: 360
    readonly property int narrowWidth: 900
    readonly property int tinyWidth: 620
    // Below these widths a part of a screen takes one column.
    readonly property int compactConversationWidth: 640
    readonly property int narrowTableWidth: 620
    readonly property int welcomeTileWidth: 200

    // Stacking, low to high.
    readonly property int zFloatingPanel: 20
    readonly property int zSideOverlay: 30
    readonly property int zToast: 40
    readonly property int zDialog: 50
}
