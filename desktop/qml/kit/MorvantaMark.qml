import QtQuick
import Lirato

// The brand mark in a box S x 1040/1100 wide and S high; drawn stretched to its box.
MorvantaPainter {
    property real size: 48
    implicitWidth: size * 1040 / 1100
    implicitHeight: size
    width: implicitWidth
    height: implicitHeight
    body: UiPalette.text
    accent: UiPalette.accent
    Accessible.role: Accessible.Graphic
    Accessible.name: "Morvanta"
}
