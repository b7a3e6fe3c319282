pragma Singleton
import QtQuick
import LiratoApp

// The two application themes, as the values the kit's controls are built from. Qt 6.4 offers no
// current-generation Material style, so the controls draw this look themselves from the palette.
// The palette comes from LiratoApp; importing Lirato here would make the kit's singletons
// depend on each other in a cycle.
QtObject {
    component Theme: QtObject {
        // Null only while the app tears down.
        required property QtObject palette
        required property bool dark
        readonly property color windowBackground: palette ? palette.background : "transparent"
        readonly property color primary: palette ? palette.accent : "transparent"
        readonly property color onPrimary: palette ? palette.onAccentColor : "transparent"
        readonly property color secondary: palette ? palette.info : "transparent"
        readonly property color onSecondary: palette ? palette.onAccentColor : "transparent"
        readonly property color surface: palette ? palette.surface : "transparent"
        readonly property color onSurface: palette ? palette.text : "transparent"
        readonly property color onSurfaceVariant: palette ? palette.textMuted : "transparent"
        readonly property color outline: palette ? palette.border : "transparent"
        readonly property color error: palette ? palette.danger : "transparent"
        readonly property color dividerColor: palette ? palette.border : "transparent"
        readonly property color buttonShadow: palette ? Qt.rgba(palette.accent.r, palette.accent.g, palette.accent.b, 0.4) : "transparent"
        readonly property color tooltipBackground: palette ? palette.surfaceRaised : "transparent"
        readonly property color fieldFill: palette ? palette.surfaceInset : "transparent"
    }

    readonly property Theme light: Theme { palette: UiPalette.light; dark: false }
    readonly property Theme dark: Theme { palette: UiPalette.dark; dark: true }
    readonly property Theme current: UiPalette.isDark ? dark : light

    readonly property int controlRadius: 10
    readonly property int cardRadius: 16
    readonly property int minControlSize: 48
    readonly property int fieldPadding: 16
    readonly property int buttonPaddingH: 24
    readonly property int buttonPaddingV: 12
    readonly property int dividerThickness: 1
    readonly property int themeAnimationMs: 200
}
