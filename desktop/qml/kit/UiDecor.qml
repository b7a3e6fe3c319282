pragma Singleton
import QtQuick
import LiratoApp

// Borders, shadows and gradients of the theme in force. A shadow is { color, x, y, blur }.
// The palette comes from LiratoApp; importing Lirato here would make the kit's singletons
// depend on each other in a cycle.
QtObject {
    readonly property bool isDark: UiPalette.isDark
    readonly property color borderColor: UiPalette.border
    readonly property real borderWidth: 1

    readonly property var cardShadow: [
        { color: UiPalette.alpha("#07152B", isDark ? 0.52 : 0.17), x: 0, y: 8, blur: 18 },
        { color: UiPalette.alpha("#07152B", isDark ? 0.32 : 0.09), x: 0, y: 2, blur: 3 },
        { color: UiPalette.alpha("#FFFFFF", isDark ? 0.1 : 0.9), x: -1, y: -1, blur: 1 }
    ]
    readonly property var controlShadow: [
        { color: UiPalette.alpha("#07152B", isDark ? 0.65 : 0.26), x: 2, y: 4, blur: 7 },
        { color: UiPalette.alpha("#FFFFFF", isDark ? 0.18 : 0.85), x: -1, y: -1, blur: 1 }
    ]
    // Linear, top-left to bottom-right.
    readonly property var panelGradient: isDark ? ["#2B435F", "#192B40"] : ["#FFFFFF", "#F0F5FC"]
    // Sweep around the centre from 0 to a full turn; first and last are equal so no seam shows.
    readonly property var metalGradient: isDark
        ? ["#132337", "#6084A5", "#293E56", "#0E1B2D", "#4D6C8B", "#132337"]
        : ["#A8BAD0", "#FFFFFF", "#D4E0ED", "#93ABC5", "#EDF5FF", "#A8BAD0"]

    // What frosted cards show through: the shell's background layer, blurred once (set by the
    // shell; none in tests).
    property Item backdrop: null
}
