import QtQuick
import Lirato

// The kit's icon button. Without an `action` it is disabled: its icon is muted at opacity 0.38 and
// it casts no shadow, but the tooltip still shows. The tooltip is also the accessible name.
// Space, Enter and Return activate it when it has the keyboard focus.
Item {
    id: control
    property string icon: ""
    property string tooltip: ""
    // The function run on activation; null means disabled.
    property var action: null
    property bool selected: false
    property bool circular: false
    readonly property bool raised: (circular || selected) && action !== null
    readonly property bool hovered: hover.hovered
    readonly property bool down: tap.pressed

    function activate() {
        if (control.enabled && control.action) control.action()
    }

    enabled: action !== null
    implicitWidth: 48
    implicitHeight: 48
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.focusable: true
    Accessible.onPressAction: activate()
    Keys.onSpacePressed: activate()
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    Shadows {
        anchors.fill: parent
        visible: control.raised
        radius: control.circular ? width / 2 : 10
        shadows: UiDecor.controlShadow
    }
    GradientBox {
        objectName: "controlFace"
        anchors.fill: parent
        circle: control.circular
        radius: 10
        colors: control.circular || control.selected ? UiDecor.panelGradient : []
        borderColor: UiPalette.border
        borderWidth: control.circular ? 1 : 0
    }
    Rectangle {
        objectName: "controlBackground"
        anchors.fill: parent
        radius: control.circular ? width / 2 : 10
        color: control.selected ? UiPalette.surfaceRaised
             : control.hovered && control.enabled ? UiPalette.alpha(UiPalette.text, control.down ? 0.12 : 0.06)
             : "transparent"
        opacity: control.selected ? 0.6 : 1
    }
    FocusRing {
        target: control
        targetRadius: control.circular ? -1 : 10
    }
    Icon {
        objectName: "controlIcon"
        anchors.centerIn: parent
        name: control.icon
        size: 22
        color: control.selected ? UiPalette.accent : UiPalette.textMuted
        opacity: control.enabled ? 1 : 0.38
    }
    // Hover is followed even when disabled, so the tooltip still explains the control.
    HoverHandler {
        id: hover
        enabled: true
    }
    TapHandler {
        id: tap
        onTapped: control.activate()
    }
    UiToolTip {
        visible: control.hovered && control.tooltip !== ""
        text: control.tooltip
    }
}
