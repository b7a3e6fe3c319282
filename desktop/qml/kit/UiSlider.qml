import QtQuick
import QtQuick.Controls
import Lirato

// The kit's slider: a track in `border`, the part up to the value filled with `accent`, and a
// round accent handle with the focus ring around it. `slim` is the zone map callouts' form (a track
// 2 high, a handle of radius 3, no pressed halo). Disabled, the fill stays accent but dimmed, so a
// value shown read-only (a reported position) still reads at a glance; the handle turns muted.
Slider {
    id: slider
    property bool slim: false
    // Shown beside the handle while it is dragged; "" shows nothing.
    property string valueLabel: ""
    readonly property real trackHeight: slim ? 2 : 4
    readonly property real handleRadius: slim ? 3 : 8

    implicitWidth: 200
    implicitHeight: slim ? 16 : 32
    padding: slim ? 3 : 8
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    background: Item {
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        implicitWidth: 200
        implicitHeight: slider.trackHeight
        width: slider.availableWidth
        height: slider.trackHeight
        Rectangle {
            objectName: "sliderTrack"
            anchors.fill: parent
            radius: height / 2
            color: UiPalette.border
        }
        Rectangle {
            objectName: "sliderFill"
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: UiPalette.accent
            opacity: slider.enabled ? 1 : 0.55
        }
    }

    handle: Rectangle {
        objectName: "sliderHandle"
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + (slider.availableHeight - height) / 2
        implicitWidth: 2 * slider.handleRadius
        implicitHeight: 2 * slider.handleRadius
        radius: width / 2
        color: slider.enabled ? UiPalette.accent : UiPalette.textMuted
        Rectangle {
            // The halo of a pressed handle.
            visible: !slider.slim && (slider.pressed || slider.hovered) && slider.enabled
            anchors.centerIn: parent
            width: parent.width + 16
            height: width
            radius: width / 2
            color: UiPalette.alpha(UiPalette.accent, slider.pressed ? 0.24 : 0.12)
            z: -1
        }
        FocusRing {
            target: slider
            targetRadius: -1
            gap: slider.slim ? 3 : 4
        }
        UiToolTip {
            visible: slider.pressed && slider.valueLabel !== ""
            delay: 0
            text: slider.valueLabel
        }
    }
}
