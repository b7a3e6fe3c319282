import QtQuick
import QtTest
import Lirato

TestCase {
    id: test
    name: "EngineStatusPanel"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 500
    height: 700

    Component { id: panelComponent; EngineStatusPanel {} }

    property int toggles: 0
    function toggle() { toggles += 1 }

    function make(props) {
        toggles = 0;
        props.width = 400;
        return createTemporaryObject(panelComponent, test, props);
    }

    function test_compact_data() {
        return [
            { tag: "stopped", running: false, action: true, tooltip: "Iniciar motor real", icon: "play" },
            { tag: "running", running: true, action: true, tooltip: "Detener motor real", icon: "stop" },
            { tag: "no toggle while busy or elsewhere", running: true, action: false }
        ];
    }
    function test_compact(data) {
        const panel = make({ compact: true, running: data.running, statusLabel: "Abierto fuera de esta app",
                             toggleAction: data.action ? toggle : null, activeZones: 2, totalZones: 5 });
        compare(findChild(panel, "statusCount").text, "2 / 5 zonas activas");
        const indicator = findChild(panel, "statusIndicator");
        compare(indicator.label, "Abierto fuera de esta app");
        compare(indicator.status, data.running ? UiStatus.operational : UiStatus.inactive);
        // Nothing reports CPU use or latency: no meter stands there saying so.
        compare(findChild(panel, "metricCpu"), null);
        compare(findChild(panel, "metricLatency"), null);
        verify(!findChild(panel, "statusToggleButton").visible);
        const control = findChild(panel, "statusToggle");
        if (!data.action) {
            verify(control === null);
            return;
        }
        compare(control.tooltip, data.tooltip);
        compare(control.icon, data.icon);
        mouseClick(control);
        compare(toggles, 1);
    }

    function test_full_form() {
        const panel = make({ compact: false, running: false, statusLabel: "Motor detenido",
                             toggleAction: toggle, activeZones: 0, totalZones: 3 });
        compare(panel.subtitle, "Estados del motor local");
        compare(findChild(panel, "statusCountFull").text, "0 / 3");
        verify(!findChild(panel, "statusCount").visible);
        verify(findChild(panel, "statusToggle") === null);
        const button = findChild(panel, "statusToggleButton");
        verify(button.visible);
        compare(button.text, "Iniciar motor real");
        mouseClick(button);
        compare(toggles, 1);

        panel.toggleAction = null;
        verify(!button.visible);
    }

    function noticeTexts(item) {
        let out = [];
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i];
            if (child.objectName === "statusNotice" && child.visible) out.push(child.text);
            out = out.concat(noticeTexts(child));
        }
        return out;
    }

    // Each notice on a line of its own, in the order given; none shown while none holds.
    function test_notices() {
        const panel = make({ running: true, statusLabel: "Conectado", notices: ["Disco lleno: x.", "El reloj y."] });
        compare(noticeTexts(panel), ["Disco lleno: x.", "El reloj y."]);
        panel.notices = [];
        compare(noticeTexts(panel), []);
    }
}
