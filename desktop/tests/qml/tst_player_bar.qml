import QtQuick
import QtTest
import Lirato
import LiratoTest
import "../../qml/panels/PanelFormat.js" as PanelFormat

TestCase {
    id: test
    name: "PlayerBar"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 1200
    height: 400

    Component { id: rigComponent; EngineRig {} }
    Component { id: barComponent; PlayerBar {} }
    Probe { id: probe }

    function setUp(zones, details) {
        const rig = createTemporaryObject(rigComponent, test);
        if (zones !== undefined) rig.bringUp(zones, details || []);
        const bar = createTemporaryObject(barComponent, test,
                                          { width: 1200, viewState: rig.viewState, controller: rig.controller });
        return { rig: rig, bar: bar };
    }
    function item(bar, name) {
        const found = findChild(bar, name);
        verify(found, name);
        return found;
    }
    function lastSent(rig) {
        return rig.sent.length > 0 ? rig.sent[rig.sent.length - 1] : null;
    }

    function test_time_text_data() {
        return [
            { tag: "378", seconds: 378, text: "6:18" },
            { tag: "3725 has no hour field", seconds: 3725, text: "62:05" },
            { tag: "zero", seconds: 0, text: "0:00" },
            { tag: "fraction rounds down", seconds: 59.9, text: "0:59" },
            { tag: "one minute", seconds: 60, text: "1:00" }
        ];
    }
    function test_time_text(data) {
        compare(PanelFormat.time(data.seconds), data.text);
    }

    function test_no_zones() {
        const t = setUp();
        compare(item(t.bar, "playerTitle").text, "Sin canción reportada");
        compare(item(t.bar, "playerSubtitle").text, "Sin zona seleccionada · ");
        compare(item(t.bar, "playerStatus").text, "Sin zona seleccionada");
        for (const name of ["playerShuffle", "playerPrevious", "playerToggle", "playerNext", "playerStop", "playerRepeat"])
            verify(!item(t.bar, name).enabled, name);
        verify(!item(t.bar, "playerVolume").enabled);
        compare(item(t.bar, "playerVolumeText").text, "—");
        compare(item(t.bar, "playerElapsed").text, "—");
        compare(item(t.bar, "playerDuration").text, "—");
    }

    function test_progress_data() {
        return [
            { tag: "playing inside the song", position: 61000, duration: 378000,
              left: "1:01", right: "6:18", max: 378, value: 61, accessible: "Posición reportada: 1:01 de 6:18" },
            { tag: "no duration", position: 5000, duration: 0,
              left: "0:05", right: "—", max: 1, value: 0, accessible: "Posición reportada; duración no disponible" },
            { tag: "beyond the end", position: 400000, duration: 378000,
              left: "6:40", right: "6:18", max: 378, value: 378, accessible: "Posición reportada: 6:18 de 6:18" }
        ];
    }
    function test_progress(data) {
        const t = setUp([{ zone_id: "z1", state: "playing", volume: 40, song_id: "s1" }],
                        [{ name: "Salón", position_ms: data.position, duration_ms: data.duration }]);
        compare(item(t.bar, "playerElapsed").text, data.left);
        compare(item(t.bar, "playerDuration").text, data.right);
        const slider = item(t.bar, "playerProgress");
        compare(slider.to, data.max);
        compare(slider.value, data.value);
        verify(!slider.enabled);
        compare(slider.Accessible.name, data.accessible);
        compare(item(t.bar, "playerTitle").text, "Canción s1");
        compare(item(t.bar, "playerSubtitle").text, "Salón · Artista no reportado");
    }

    function test_toggle_follows_the_zone_data() {
        return [
            { tag: "playing", state: "playing", tooltip: "Pausar", action: "pause", selected: true },
            { tag: "paused", state: "paused", tooltip: "Reanudar", action: "resume", selected: false },
            { tag: "stopped", state: "stopped", tooltip: "Reproducir", action: "play", selected: false }
        ];
    }
    function test_toggle_follows_the_zone(data) {
        const t = setUp([{ zone_id: "z1", state: data.state, volume: 40 }]);
        const toggle = item(t.bar, "playerToggle");
        compare(toggle.tooltip, data.tooltip);
        compare(toggle.selected, data.selected);
        verify(toggle.enabled);
        mouseClick(toggle);
        compare(lastSent(t.rig).action, data.action);
        compare(lastSent(t.rig).zone_id, "z1");
    }

    function test_transport_sends_requests() {
        const t = setUp([{ zone_id: "z1", state: "playing", volume: 40 }]);
        const cases = [["playerPrevious", "previous"], ["playerNext", "next"], ["playerStop", "stop"]];
        for (let i = 0; i < cases.length; ++i) {
            mouseClick(item(t.bar, cases[i][0]));
            compare(lastSent(t.rig).action, cases[i][1]);
            // Answer the request so that the next one may go.
            t.rig.push({ type: "command_result", request_id: lastSent(t.rig).request_id,
                         result: { outcome: "succeeded" } });
            tryVerify(() => !t.rig.controller.playbackPending);
        }
        verify(!item(t.bar, "playerShuffle").enabled);
        verify(!item(t.bar, "playerRepeat").enabled);
    }

    function test_pending_request() {
        const t = setUp([{ zone_id: "z1", state: "playing", volume: 40 }]);
        compare(item(t.bar, "playerCaption").text,
                "Reproducción y volumen por zona desde Desktop · Asignaciones desde el servidor.");
        mouseClick(item(t.bar, "playerToggle"));
        compare(lastSent(t.rig).action, "pause");
        compare(item(t.bar, "playerCaption").text, "Esperando confirmación del motor…");
        for (const name of ["playerPrevious", "playerToggle", "playerNext"]) verify(!item(t.bar, name).enabled, name);
        verify(item(t.bar, "playerStop").enabled);
    }

    function test_volume_slider() {
        const t = setUp([{ zone_id: "z1", state: "stopped", volume: 37 }]);
        const slider = item(t.bar, "playerVolume");
        verify(slider.enabled);
        compare(item(t.bar, "playerVolumeText").text, "37%");
        compare(slider.Accessible.name, "Volumen del reproductor: 37%");
        compare(item(t.bar, "playerMute").tooltip, "Silenciar reproductor");
        // A change goes to the view state, which shows it at once and marks it pending.
        slider.value = 80;
        slider.moved();
        compare(item(t.bar, "playerVolumeText").text, "80%");
        compare(item(t.bar, "playerCaption").text, "Esperando confirmación del motor…");
        tryVerify(() => t.rig.sent.length === 1, 5000);
        compare(lastSent(t.rig).action, "volume");
        compare(lastSent(t.rig).volume, 80);

        const muted = setUp([{ zone_id: "z1", state: "stopped", volume: 0 }]);
        compare(item(muted.bar, "playerMute").tooltip, "Restaurar volumen del reproductor");
        verify(!item(muted.bar, "playerMute").enabled);
    }

    function test_stale_report() {
        const t = setUp([{ zone_id: "z1", state: "playing", volume: 40 }]);
        compare(item(t.bar, "playerStatus").text, "Reproduciendo");
        t.rig.advance(6000);
        tryCompare(item(t.bar, "playerStatus"), "text", "Sin actualización", 5000);
        verify(!item(t.bar, "playerStop").enabled);
        verify(!item(t.bar, "playerVolume").enabled);
    }

    // The width that picks the layout is the one inside the bar's margins of 16.
    function test_layouts_data() {
        return [
            { tag: "1032 (1000 inside)", width: 1032, rows: 1 },
            { tag: "1031", width: 1031, rows: 2 },
            { tag: "632 (600 inside)", width: 632, rows: 2 },
            { tag: "631", width: 631, rows: 3 },
            { tag: "600 (568 inside)", width: 600, rows: 3 }
        ];
    }
    function test_layouts(data) {
        const t = setUp([{ zone_id: "z1", state: "stopped", volume: 40, song_id: "s1" }],
                        [{ name: "Salón principal de la planta baja" }]);
        t.bar.width = data.width;
        const stop = item(t.bar, "playerStop");
        const volume = item(t.bar, "playerVolume");
        verify(stop.visible);
        waitForRendering(t.bar);
        const stopY = stop.mapToItem(t.bar, 0, 0).y;
        const volumeY = volume.mapToItem(t.bar, 0, 0).y;
        if (data.rows === 1) verify(Math.abs(stopY - volumeY) < 40, stopY + " / " + volumeY);
        else verify(volumeY > stopY + 20, stopY + " / " + volumeY);
        // Stacked, the transport goes below the metadata, whose subtitle then has the full width.
        const subtitle = item(t.bar, "playerSubtitle");
        const metadataBottom = subtitle.mapToItem(t.bar, 0, subtitle.height).y;
        compare(stopY > metadataBottom, data.rows === 3, stopY + " / " + metadataBottom);
        if (data.rows === 3) verify(!subtitle.truncated, subtitle.text);
    }

    // Both sliders draw their filled part in the accent and the rest in the border colour, in both
    // themes (the position bar, read-only, in a dimmed accent).
    function test_slider_colours() {
        const t = setUp([{ zone_id: "z1", state: "playing", volume: 70, song_id: "s1" }],
                        [{ position_ms: 60000, duration_ms: 200000 }]);
        const volume = item(t.bar, "playerVolume");
        const progress = item(t.bar, "playerProgress");
        verify(volume.enabled);
        probe.inBothThemes(test, function (dark) {
            const theme = dark ? "dark" : "light";
            const mismatch = probe.sliderMismatch(test, volume);
            compare(mismatch, "", theme);
            compare(findChild(progress, "sliderFill").color, UiPalette.accent, theme);
            compare(findChild(progress, "sliderTrack").color, UiPalette.border, theme);
            fuzzyCompare(findChild(progress, "sliderFill").width, 0.3 * progress.background.width, 1);
        });
    }
}
