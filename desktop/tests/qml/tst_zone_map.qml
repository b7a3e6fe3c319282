import QtQuick
import QtTest
import Lirato
import LiratoTest

TestCase {
    id: test
    name: "ZoneMap"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 1200
    height: 900

    Component { id: rigComponent; EngineRig {} }
    Component { id: mapComponent; ZoneMap {} }
    Probe { id: probe }

    function zones(n) {
        const list = [];
        for (let i = 0; i < n; ++i) list.push({ zone_id: "z" + i, state: i === 0 ? "playing" : "stopped", volume: 20 + i });
        return list;
    }
    function setUp(n, width) {
        const rig = createTemporaryObject(rigComponent, test);
        if (n > 0) rig.bringUp(zones(n), []);
        const map = createTemporaryObject(mapComponent, test,
                                          { width: width, maxWidth: 1030, viewState: rig.viewState,
                                            controller: rig.controller });
        return { rig: rig, map: map };
    }
    function count(map, prefix, n) {
        let found = 0;
        for (let i = 0; i < n; ++i) if (findChild(map, prefix + i)) found += 1;
        return found;
    }

    function test_markers_and_callouts_data() {
        return [
            { tag: "no zones", n: 0, width: 800, markers: 0, callouts: 0 },
            { tag: "five zones", n: 5, width: 800, markers: 5, callouts: 4 },
            { tag: "plan narrower than 430", n: 3, width: 440, markers: 3, callouts: 0 },
            { tag: "plan of 430", n: 3, width: 462, markers: 3, callouts: 3 }
        ];
    }
    function test_markers_and_callouts(data) {
        const t = setUp(data.n, data.width);
        compare(count(t.map, "marker:", 6), data.markers);
        compare(count(t.map, "callout:", 6), data.callouts);
        compare(findChild(t.map, "mapNoZones").visible, data.n === 0);
    }

    function test_marker_position_tooltip_and_selection() {
        const t = setUp(2, 800);
        const plan = findChild(t.map, "mapPlan");
        const marker = findChild(t.map, "marker:1");
        fuzzyCompare(marker.x, 0.68 * plan.width - 26, 0.01);
        fuzzyCompare(marker.y, 0.3 * plan.height - 26, 0.01);
        compare(findChild(t.map, "marker:0").tooltip, "Zona z0 · 20% · Reproduciendo");
        compare(marker.tooltip, "Zona z1 · 21% · Detenida");
        compare(marker.Accessible.name, "Seleccionar Zona z1");
        verify(!marker.selected);
        mouseClick(marker);
        compare(t.rig.viewState.selectedIndex, 1);
        verify(marker.selected);

        // Stale data: every marker inactive, the callout sliders read-only.
        t.rig.advance(6000);
        tryCompare(findChild(t.map, "marker:0"), "tooltip", "Zona z0 · 20% · Sin estado actual", 5000);
        verify(!findChild(t.map, "calloutSlider:0").enabled);
    }

    function test_callout_sets_its_own_zone() {
        const t = setUp(3, 800);
        const slider = findChild(t.map, "calloutSlider:2");
        verify(slider.enabled);
        slider.value = 64;
        slider.moved();
        compare(t.rig.viewState.zones[2].volume, 64);
        compare(t.rig.viewState.selectedIndex, 0);
        tryVerify(() => t.rig.sent.length === 1, 5000);
        compare(t.rig.sent[0].zone_id, "z2");
    }

    function test_missing_plan_keeps_markers() {
        const t = setUp(2, 800);
        tryCompare(findChild(t.map, "mapImage"), "status", Image.Ready, 5000);
        t.map.planSource = "qrc:/Lirato/assets/images/missing.png";
        tryVerify(() => findChild(t.map, "mapImageMissing").visible, 5000);
        compare(findChild(t.map, "mapImageMissing").text, "Plano no disponible");
        compare(count(t.map, "marker:", 3), 2);
    }

    function test_chips_below_900_data() {
        return [
            { tag: "899", window: 899, chips: true },
            { tag: "900", window: 900, chips: false }
        ];
    }
    function test_chips_below_900(data) {
        const t = setUp(2, 800);
        t.map.windowWidth = data.window;
        compare(findChild(t.map, "mapChips").visible, data.chips);
        const chip = findChild(t.map, "chip:1");
        compare(chip.text, "Zona z1 · 21%");
        verify(!chip.checked);
        if (!data.chips) return;
        mouseClick(chip);
        compare(t.rig.viewState.selectedIndex, 1);
        verify(chip.checked);
        verify(!findChild(t.map, "chip:0").checked);
    }

    // A callout's slider fills up to the volume in the accent, in both themes.
    function test_callout_slider_colours() {
        const t = setUp(2, 800);
        const slider = findChild(t.map, "calloutSlider:1");
        verify(slider.enabled);
        compare(slider.value, 21);
        probe.inBothThemes(test, function (dark) {
            const theme = dark ? "dark" : "light";
            const mismatch = probe.sliderMismatch(test, slider);
            compare(mismatch, "", theme);
        });
    }

    // Each marker shows what its zone does: playing with an accent ring and a moving level, paused
    // and stopped with their signs in the muted colour; nothing while the report is not live.
    function test_playing_marks() {
        const rig = createTemporaryObject(rigComponent, test);
        rig.bringUp([{ zone_id: "a", state: "playing", volume: 40 }, { zone_id: "b", state: "paused", volume: 40 },
                     { zone_id: "c", state: "stopped", volume: 40 }, { zone_id: "d", state: "loading", volume: 40 }],
                    [{ level_dbfs: -6 }]);
        const map = createTemporaryObject(mapComponent, test, { width: 800, viewState: rig.viewState,
                                                                controller: rig.controller });
        const expected = ["playing", "paused", "stopped", "loading"];
        const markers = [];
        for (let i = 0; i < 4; ++i) markers.push(findChild(map, "marker:" + i));
        probe.inBothThemes(test, function (dark) {
            const theme = dark ? "dark" : "light";
            for (let i = 0; i < 4; ++i) {
                const marker = markers[i];
                compare(marker.playMark, expected[i], theme + " " + i);
                const ring = findChild(marker, "markerRing");
                const badge = findChild(marker, "markerBadge");
                const level = findChild(marker, "markerLevel");
                const glyph = findChild(marker, "markerGlyph");
                compare(ring.visible, i === 0);
                compare(badge.visible, i < 3);
                compare(level.visible, i === 0);
                compare(glyph.visible, i === 1 || i === 2);
                if (i === 0) {
                    compare(ring.border.color, UiPalette.accent, theme);
                    compare(badge.border.color, UiPalette.accent, theme);
                    compare(findChild(level, "levelBar").color, UiPalette.accent, theme);
                    verify(ring.width > marker.width, "around the dial");
                } else if (i < 3) {
                    compare(glyph.name, i === 1 ? "pause" : "stop");
                    compare(glyph.color, UiPalette.textMuted, theme);
                    compare(badge.border.color, UiPalette.border, theme);
                }
            }
        });
        // The level is static: nothing animates, the bars stay as they are.
        const bar = findChild(findChild(markers[0], "markerLevel"), "levelBar");
        const first = bar.height;
        wait(300);
        compare(bar.height, first);

        // A stale report: no marks at all.
        rig.advance(6000);
        tryCompare(markers[0], "playMark", "", 5000);
        verify(!findChild(markers[0], "markerRing").visible);
        verify(!findChild(markers[1], "markerBadge").visible);
    }

    function litBars(marker) {
        const level = findChild(marker, "markerLevel");
        let lit = 0;
        for (let i = 0; i < level.children.length; ++i) {
            const bar = level.children[i];
            if (bar.objectName === "levelBar" && bar.lit) lit += 1;
        }
        return lit;
    }

    // The badge shows the reported signal peak as three static steps, and says when a playing
    // zone is silent: "Volumen 0" at volume 0, "Sin señal" after more than 5 s of reported
    // silence. A zone in error has its own mark and its reason.
    function test_level_silence_and_error_marks() {
        const rig = createTemporaryObject(rigComponent, test);
        const zonesAt = (level, volume) => [{ zone_id: "a", state: "playing", volume: volume },
                                            { zone_id: "b", state: "error", volume: 40,
                                              error: { code: "audio_download_failed",
                                                       message: "unsupported_format: requiere MP3 44100 Hz" } }];
        const details = (level) => level === undefined ? [{ name: "Salón" }, { name: "Barra" }]
                                                        : [{ name: "Salón", level_dbfs: level }, { name: "Barra" }];
        rig.bringUp(zonesAt(-6, 50), details(-6));
        const map = createTemporaryObject(mapComponent, test, { width: 800, viewState: rig.viewState,
                                                                controller: rig.controller });
        const marker = findChild(map, "marker:0");
        const steps = [{ level: -6, lit: 3 }, { level: -24.5, lit: 2 }, { level: -60, lit: 1 }, { level: -3, lit: 3 }];
        for (const step of steps) {
            rig.push(rig.statusEvent(zonesAt(step.level, 50), details(step.level)));
            compare(marker.playMark, "playing", "level " + step.level);
            compare(litBars(marker), step.lit, "level " + step.level);
        }

        // Silence for up to 5 s is a pause in the music; past that, "Sin señal".
        rig.push(rig.statusEvent(zonesAt(undefined, 50), details(undefined)));
        compare(marker.playMark, "playing");
        compare(litBars(marker), 0);
        rig.advance(5000);
        rig.push(rig.statusEvent(zonesAt(undefined, 50), details(undefined)));
        compare(marker.playMark, "playing");
        rig.advance(1000);
        rig.push(rig.statusEvent(zonesAt(undefined, 50), details(undefined)));
        compare(marker.playMark, "silent");
        compare(marker.Accessible.description, "Sin señal");
        compare(marker.tooltip, "Salón · 50% · Reproduce, pero sin señal audible");
        compare(findChild(marker, "markerGlyph").name, "music");
        // A signal again clears it at once; a new silence starts counting anew.
        rig.push(rig.statusEvent(zonesAt(-10, 50), details(-10)));
        compare(marker.playMark, "playing");
        rig.advance(3000);
        rig.push(rig.statusEvent(zonesAt(undefined, 50), details(undefined)));
        compare(marker.playMark, "playing");
        // Volume 0 says so, whatever the signal.
        rig.push(rig.statusEvent(zonesAt(undefined, 0), details(undefined)));
        compare(marker.playMark, "muted");
        compare(marker.Accessible.description, "Volumen 0");
        compare(marker.tooltip, "Salón · 0% · Reproduce con el volumen en 0");
        compare(findChild(marker, "markerGlyph").name, "volume_off");

        const broken = findChild(map, "marker:1");
        compare(broken.playMark, "error");
        verify(findChild(broken, "markerRing").visible);
        compare(findChild(broken, "markerRing").border.color, UiPalette.danger);
        compare(findChild(broken, "markerGlyph").name, "warning");
        compare(broken.Accessible.description, "Error");
        compare(broken.tooltip, "Barra · 40% · Error · Formato de audio no admitido: requiere MP3 44100 Hz");
    }
}
