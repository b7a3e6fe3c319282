import QtQuick
import QtQuick.Shapes
import Lirato
import "IconSet.js" as IconSet

// One icon of our own small set, drawn as strokes on a 24 x 24 grid so it takes any colour and
// size. Names: see IconSet.js.
Item {
    id: icon
    property string name
    property color color: UiPalette.textMuted
    property real size: 24
    // Filled icons (a dot, a play triangle) are painted instead of stroked.
    readonly property var glyph: IconSet.glyph(name)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Shape {
        anchors.centerIn: parent
        width: 24
        height: 24
        scale: icon.size / 24
        antialiasing: true
        ShapePath {
            strokeColor: icon.glyph.fill ? "transparent" : icon.color
            fillColor: icon.glyph.fill ? icon.color : "transparent"
            strokeWidth: 1.8
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.glyph.path }
        }
    }
}
