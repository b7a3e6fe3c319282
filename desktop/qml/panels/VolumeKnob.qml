import QtQuick
import QtQuick.Controls
import Lirato
import "PanelFormat.js" as PanelFormat

// A rotary volume control: a metal disc with a pointer inside a painted scale, operated by vertical
// drag or the arrow keys and exposed to assistive technology as an adjustable value. The knob never
// changes its own value: it hands the new value to `changeHandler` and the owner passes it back.
Item {
    id: knob

    // The volume in percent; shown clamped to 0..100.
    property real value: 0
    // The knob's change callback (a function taking the new value); null makes the knob read-only.
    property var changeHandler: null

    readonly property real shownValue: PanelFormat.clampVolume(value)
    readonly property bool editable: typeof changeHandler === "function"
    readonly property string valueText: PanelFormat.percent(shownValue)
    readonly property string increasedText: PanelFormat.percent(shownValue + 1)
    readonly property string decreasedText: PanelFormat.percent(shownValue - 1)
    readonly property string toolTipText: editable ? "Arrastra arriba/abajo o usa las flechas"
                                                   : "Volumen reportado por el motor · control desde el servidor"
    // Read by the accessibility value interface of the item.
    readonly property real minimumValue: 0
    readonly property real maximumValue: 100
    readonly property real stepSize: 1

    implicitWidth: 180
    implicitHeight: 180
    width: 180
    height: 180
    activeFocusOnTab: editable
    focus: false

    // The change step: every path that changes the volume ends here, so the owner never sees a
    // value outside 0..100.
    function change(proposed) {
        if (!editable) return;
        changeHandler(PanelFormat.clampVolume(proposed));
    }
    // The keyboard intent: one step up or down from the value shown.
    function volumeIntent(step) {
        change(shownValue + step);
    }

    Keys.onPressed: (event) => {
        if (!editable) return;
        if (event.key === Qt.Key_Up || event.key === Qt.Key_Right) {
            volumeIntent(1);
            event.accepted = true;
        } else if (event.key === Qt.Key_Down || event.key === Qt.Key_Left) {
            volumeIntent(-1);
            event.accepted = true;
        }
    }

    Accessible.role: Accessible.Slider
    Accessible.name: "Volumen de zona"
    Accessible.description: valueText
    Accessible.focusable: editable
    Accessible.onIncreaseAction: if (editable) change(shownValue + 1)
    Accessible.onDecreaseAction: if (editable) change(shownValue - 1)

    // The painted arcs follow the value with a short animation; the first value is drawn at once.
    property real drawnValue: shownValue
    property bool animateArcs: false
    Behavior on drawnValue {
        enabled: knob.animateArcs
        NumberAnimation { duration: 120 }
    }
    Component.onCompleted: animateArcs = true

    VolumeArc {
        anchors.fill: parent
        value: knob.drawnValue
        accent: UiPalette.accent
        trackColor: UiPalette.border
        tickColor: UiPalette.textMuted
    }

    Shadows {
        anchors.fill: disc
        radius: width / 2
        shadows: UiDecor.controlShadow
    }

    SweepDisc {
        id: disc
        objectName: "knobDisc"
        width: 138.6
        height: 138.6
        anchors.centerIn: parent
        colors: UiDecor.metalGradient
        borderWidth: 2
        borderColor: UiPalette.border
        // The disc's border turns accent while the knob has the focus.
        FocusRing {
            target: knob
            keyboardOnly: false
            targetRadius: -1
            gap: -2
        }

        Item {
            anchors.fill: parent
            // 0 points to the lower left, 50 straight up, 100 to the lower right; the pointer jumps,
            // only the arcs animate.
            rotation: knob.shownValue * 2.7 - 135
            Rectangle {
                width: 3
                height: 36
                color: UiPalette.info
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
            }
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        cursorShape: knob.editable ? Qt.SizeVerCursor : Qt.ArrowCursor
        property real lastY: 0
        onPressed: (mouse) => {
            lastY = mouse.y;
            if (knob.editable) knob.forceActiveFocus(Qt.MouseFocusReason);
        }
        onPositionChanged: (mouse) => {
            if (!pressed) return;
            const dy = mouse.y - lastY;
            lastY = mouse.y;
            // Dragging up by 2 raises the volume by one point.
            if (dy !== 0) knob.change(knob.shownValue - dy / 2);
        }
    }

    UiToolTip {
        objectName: "knobToolTip"
        visible: pointer.containsMouse
        text: knob.toolTipText
    }
}
