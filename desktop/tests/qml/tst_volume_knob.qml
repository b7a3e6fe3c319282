import QtQuick
import QtTest
import Lirato

TestCase {
    Probe { id: probe }
    id: test
    name: "VolumeKnob"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 400
    height: 400

    Component {
        id: knobComponent
        VolumeKnob {}
    }

    property var sent: []
    function record(v) { sent.push(v) }

    function makeKnob(value, editable) {
        sent = [];
        return createTemporaryObject(knobComponent, test, { value: value, changeHandler: editable ? record : null });
    }

    function test_accessible_values_data() {
        return [
            { tag: "37.4", value: 37.4, shown: "37%", up: "38%", down: "36%" },
            { tag: "half rounds up", value: 62.5, shown: "63%", up: "64%", down: "62%" },
            { tag: "lower bound", value: 0, shown: "0%", up: "1%", down: "0%" },
            { tag: "upper bound", value: 100, shown: "100%", up: "100%", down: "99%" },
            { tag: "below range", value: -5, shown: "0%", up: "1%", down: "0%" },
            { tag: "above range", value: 140, shown: "100%", up: "100%", down: "99%" }
        ];
    }
    function test_accessible_values(data) {
        const knob = makeKnob(data.value, true);
        compare(knob.Accessible.name, "Volumen de zona");
        compare(knob.valueText, data.shown);
        compare(knob.Accessible.description, data.shown);
        compare(knob.increasedText, data.up);
        compare(knob.decreasedText, data.down);
    }

    function test_keys_data() {
        return [
            { tag: "up", value: 50, key: Qt.Key_Up, expect: 51 },
            { tag: "right", value: 50, key: Qt.Key_Right, expect: 51 },
            { tag: "down", value: 50, key: Qt.Key_Down, expect: 49 },
            { tag: "left", value: 50, key: Qt.Key_Left, expect: 49 },
            { tag: "up at the top", value: 100, key: Qt.Key_Up, expect: 100 },
            { tag: "down at the bottom", value: 0, key: Qt.Key_Down, expect: 0 },
            { tag: "fraction", value: 37.4, key: Qt.Key_Up, expect: 38.4 }
        ];
    }
    function test_keys(data) {
        const knob = makeKnob(data.value, true);
        mouseClick(knob);  // a tap gives the knob the keyboard
        verify(knob.activeFocus);
        keyClick(data.key);
        compare(sent.length, 1);
        fuzzyCompare(sent[0], data.expect, 1e-9);
    }

    function test_drag() {
        // Dragging up by 2 raises the volume by one point; every update is clamped.
        const knob = makeKnob(50, true);
        mousePress(knob, 90, 90);
        verify(knob.activeFocus);
        mouseMove(knob, 90, 80);
        mouseRelease(knob, 90, 80);
        compare(sent, [55]);

        const bottom = makeKnob(0, true);
        mousePress(bottom, 90, 90);
        mouseMove(bottom, 90, 130);
        mouseRelease(bottom, 90, 130);
        compare(sent, [0]);

        const top = makeKnob(99, true);
        mousePress(top, 90, 90);
        mouseMove(top, 90, 30);
        mouseRelease(top, 90, 30);
        compare(sent, [100]);
    }

    function test_read_only() {
        const knob = makeKnob(40, false);
        verify(!knob.editable);
        verify(!knob.activeFocusOnTab);
        compare(knob.toolTipText, "Volumen reportado por el motor · control desde el servidor");
        mouseClick(knob);
        verify(!knob.activeFocus);
        keyClick(Qt.Key_Up);
        mousePress(knob, 90, 90);
        mouseMove(knob, 90, 60);
        mouseRelease(knob, 90, 60);
        compare(sent, []);
        // The same knob with a handler explains how to use it.
        compare(makeKnob(40, true).toolTipText, "Arrastra arriba/abajo o usa las flechas");
    }

    // The knob's tooltip is the kit's, in both themes.
    function test_tooltip_follows_the_theme() {
        const knob = makeKnob(40, true);
        const tip = findChild(knob, "knobToolTip");
        mouseMove(knob, 90, 90);
        tryCompare(tip, "visible", true, 3000);
        compare(tip.text, "Arrastra arriba/abajo o usa las flechas");
        probe.inBothThemes(test, function (dark) {
            compare(tip.background.color, UiPalette.surfaceRaised);
            compare(tip.background.border.color, UiPalette.border);
            compare(tip.contentItem.color, UiPalette.text);
        });
        mouseMove(test, 390, 390);
        tryCompare(tip, "visible", false, 3000);
    }
}
