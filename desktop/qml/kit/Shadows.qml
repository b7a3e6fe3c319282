import QtQuick
import Qt5Compat.GraphicalEffects

// Soft shadows behind a rounded box or circle: one glow per entry of `shadows`
// ({ color, x, y, blur }, as in UiDecor). Needs OpenGL; on the software renderer nothing is drawn.
Item {
    id: root
    property var shadows: []
    property real radius: 0
    Accessible.ignored: true

    Repeater {
        model: root.shadows
        RectangularGlow {
            required property var modelData
            x: modelData.x
            y: modelData.y
            width: root.width
            height: root.height
            glowRadius: Math.max(0.5, modelData.blur / 2)
            spread: 0.05
            color: modelData.color
            cornerRadius: root.radius + glowRadius
        }
    }
}
