pragma Singleton
import QtQuick
import LiratoApp

// The five text styles. No font family is set: the platform's default is used. `StyledText`
// applies a style by name; screens that draw text some other way read the fonts and colours here.
// The palette comes from LiratoApp; importing Lirato here would make the kit's singletons
// depend on each other in a cycle.
QtObject {
    readonly property font label: Qt.font({ pixelSize: 14, weight: Font.DemiBold, letterSpacing: 0.2 })
    readonly property font caption: Qt.font({ pixelSize: 12, weight: Font.Normal })
    readonly property font body: Qt.font({ pixelSize: 14, weight: Font.Normal })
    readonly property font title: Qt.font({ pixelSize: 18, weight: Font.DemiBold })
    readonly property font heading: Qt.font({ pixelSize: 24, weight: Font.DemiBold, letterSpacing: -0.4 })

    function font(style) {
        switch (style) {
        case "label": return label
        case "caption": return caption
        case "title": return title
        case "heading": return heading
        default: return body
        }
    }
    // Proportional line height; 1 means the font's own.
    function lineHeight(style) {
        switch (style) {
        case "caption": return 1.5
        case "body": return 1.5
        case "title": return 1.35
        case "heading": return 1.25
        default: return 1.0
        }
    }
    function color(style) {
        return style === "caption" ? UiPalette.textMuted : UiPalette.text
    }
}
