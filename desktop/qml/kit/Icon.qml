import QtQuick
import Lirato
import "IconSet.js" as IconSet

// One icon of our own small set, drawn as strokes (or fills) on a 24 x 24 grid so it takes any
// colour and size. Names: see IconSet.js.
IconPainter {
    id: icon
    property string name
    property real size: 24
    readonly property var glyph: IconSet.glyph(name)

    implicitWidth: size
    implicitHeight: size
    width: implicitWidth
    height: implicitHeight
    color: UiPalette.textMuted
    path: glyph.path
    filled: !!glyph.fill
    strokeWidth: 1.8
    Accessible.ignored: true
}
