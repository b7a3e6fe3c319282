pragma Singleton
import QtQuick
import LiratoApp

// The thirteen colours of the light and the dark theme. Screens read the roles of the theme in
// force straight from here (UiPalette.accent); `light` and `dark` are the two fixed palettes.
QtObject {
    id: palette

    readonly property QtObject light: QtObject {
        readonly property color background: "#FFFFFF"
        readonly property color surface: "#FFFFFF"
        readonly property color surfaceRaised: "#E4EFFF"
        readonly property color surfaceInset: "#F0F5FC"
        readonly property color border: "#B9CCE4"
        readonly property color text: "#101828"
        readonly property color textMuted: "#405A78"
        readonly property color accent: "#CF430B"
        readonly property color onAccentColor: "#FFFFFF"
        readonly property color success: "#09754B"
        readonly property color warning: "#8A5700"
        readonly property color danger: "#BA2638"
        readonly property color info: "#075DCC"
    }
    readonly property QtObject dark: QtObject {
        readonly property color background: "#101C2C"
        readonly property color surface: "#1D3047"
        readonly property color surfaceRaised: "#2A4563"
        readonly property color surfaceInset: "#101E30"
        readonly property color border: "#45617D"
        readonly property color text: "#FFFFFF"
        readonly property color textMuted: "#BDCEDE"
        readonly property color accent: "#FF762E"
        readonly property color onAccentColor: "#101C2C"
        readonly property color success: "#49ECA5"
        readonly property color warning: "#FEFFB7"
        readonly property color danger: "#FF9A9A"
        readonly property color info: "#69BAFF"
    }

    // `onAccentColor` is the role "on accent": QML reads a name starting with "on" + capital as a
    // signal handler.
    // Every light/dark choice of the kit keys on this one value.
    readonly property bool isDark: MainApp.dark
    readonly property QtObject current: isDark ? dark : light

    readonly property color background: current.background
    readonly property color surface: current.surface
    readonly property color surfaceRaised: current.surfaceRaised
    readonly property color surfaceInset: current.surfaceInset
    readonly property color border: current.border
    readonly property color text: current.text
    readonly property color textMuted: current.textMuted
    readonly property color accent: current.accent
    readonly property color onAccentColor: current.onAccentColor
    readonly property color success: current.success
    readonly property color warning: current.warning
    readonly property color danger: current.danger
    readonly property color info: current.info

    // `color` (a colour or a "#RRGGBB" text) with its alpha set to `opacity` (0..1).
    function alpha(color, opacity) {
        const c = Qt.lighter(color, 1.0)
        return Qt.rgba(c.r, c.g, c.b, opacity)
    }
}
