import QtQuick
import Lirato

// The kit's focus ring: a 2-pixel accent outline around its parent while `target` holds the
// focus. Controls show it only for focus that came from the keyboard (their `visualFocus`); plain
// items and text fields show it whenever they hold the focus. `gap` is the room between the
// parent's edge and the ring; -2 draws the ring on the edge itself, as a field's focused border.
Rectangle {
    id: ring
    property Item target: parent
    property real gap: 2
    // The parent's corner radius; a negative value makes the ring a circle.
    property real targetRadius: 10
    property bool keyboardOnly: true
    readonly property bool shown: !!target && target.activeFocus
        && (!keyboardOnly || target.visualFocus === undefined || target.visualFocus)

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -(gap + border.width)
    radius: targetRadius < 0 ? width / 2 : Math.max(0, targetRadius + gap + border.width)
    color: "transparent"
    border.width: 2
    border.color: UiPalette.accent
    visible: shown
    z: 10
    Accessible.ignored: true
}
