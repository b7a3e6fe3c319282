import QtQuick
import QtQuick.Controls
import Lirato

// The kit's tooltip: raised surface, 1-pixel border, radius 10, text 12 with line height 1.5.
ToolTip {
    id: tip
    delay: 500
    contentItem: Text {
        text: tip.text
        font.pixelSize: 12
        lineHeightMode: Text.ProportionalHeight
        lineHeight: 1.5
        color: UiPalette.text
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: UiPalette.surfaceRaised
        border.color: UiPalette.border
        border.width: 1
        radius: 10
    }
}
