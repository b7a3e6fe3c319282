import QtQuick
import QtTest
import Lirato
import LiratoTest

TestCase {
    id: test
    name: "SelectedZonePanel"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 500
    height: 900

    Component { id: rigComponent; EngineRig {} }
    Component { id: panelComponent; SelectedZonePanel {} }

    function setUp(zones, details, width) {
        const rig = createTemporaryObject(rigComponent, test);
        if (zones !== undefined) rig.bringUp(zones, details || []);
        const panel = createTemporaryObject(panelComponent, test,
                                            { width: width || 350, viewState: rig.viewState, controller: rig.controller });
        return { rig: rig, panel: panel };
    }
    function item(panel, name) {
        const found = findChild(panel, name);
        verify(found, name);
        return found;
    }
    function zones(n) {
        const list = [];
        for (let i = 0; i < n; ++i) list.push({ zone_id: "z" + i, state: "stopped", volume: 10 * i });
        return list;
    }

    function test_no_zones() {
        const t = setUp();
        verify(item(t.panel, "selectedZoneEmpty").visible);
        verify(findChild(t.panel, "volumeKnob") === null || !findChild(t.panel, "volumeKnob").visible);
    }

    function test_stepper_wraps_data() {
        return [
            { tag: "one zone, left", n: 1, start: 0, control: "zonePrevious", expect: 0, text: "1/1" },
            { tag: "one zone, right", n: 1, start: 0, control: "zoneNext", expect: 0, text: "1/1" },
            { tag: "first to last", n: 5, start: 0, control: "zonePrevious", expect: 4, text: "1/5" },
            { tag: "last to first", n: 5, start: 4, control: "zoneNext", expect: 0, text: "5/5" },
            { tag: "middle", n: 5, start: 1, control: "zoneNext", expect: 2, text: "2/5" }
        ];
    }
    function test_stepper_wraps(data) {
        const t = setUp(zones(data.n));
        t.rig.viewState.select(data.start);
        const control = item(t.panel, data.control);
        compare(item(t.panel, "zoneStepperText").text, data.text);
        verify(control.enabled);
        mouseClick(control);
        compare(t.rig.viewState.selectedIndex, data.expect);
    }

    function test_volume_and_rows() {
        const t = setUp([{ zone_id: "z1", state: "playing", volume: 37, channel_mode: "mono", song_id: "s9" }],
                        [{ name: "Salón", playlist: "Tarde" }]);
        compare(item(t.panel, "selectedZoneName").text, "Salón");
        compare(item(t.panel, "volumeText").text, "37%");
        compare(item(t.panel, "volumeCaption").text, "Volumen");
        const status = item(t.panel, "selectedZoneStatus");
        compare(status.label, "Reproduciendo");
        compare(status.status, UiStatus.operational);
        const values = [];
        for (const label of ["Fuente", "Canales", "Canción actual"])
            values.push(findChild(item(t.panel, "detail:" + label), "detailValue").text);
        compare(values, ["Playlist · Tarde", "Mono", "Canción s9"]);

        // The knob sets the selected zone's volume through the view state's pipeline.
        const knob = item(t.panel, "volumeKnob");
        verify(knob.editable);
        mouseClick(knob);
        keyClick(Qt.Key_Up);
        compare(item(t.panel, "volumeText").text, "38%");
        compare(item(t.panel, "volumeCaption").text, "Volumen solicitado · pendiente");
        tryVerify(() => t.rig.sent.length === 1, 5000);
        compare(t.rig.sent[0].action, "volume");
        compare(t.rig.sent[0].volume, 38);
    }

    function test_pending_volume_of_another_zone() {
        const t = setUp(zones(2));
        compare(t.rig.viewState.selectedIndex, 0);
        t.rig.viewState.setVolume(1, 50);
        compare(item(t.panel, "volumeCaption").text, "Volumen solicitado · pendiente");
        compare(item(t.panel, "volumeText").text, "0%");
        tryVerify(() => t.rig.sent.length === 1, 5000);
        compare(t.rig.sent[0].zone_id, "z1");
        t.rig.push({ type: "command_result", request_id: t.rig.sent[0].request_id, result: { outcome: "succeeded" } });
        tryCompare(item(t.panel, "volumeCaption"), "text", "Volumen", 5000);
    }

    function test_stale_report_is_read_only() {
        const t = setUp([{ zone_id: "z1", state: "playing", volume: 60 }], [{ name: "Salón" }]);
        t.rig.advance(6000);
        tryCompare(item(t.panel, "selectedZoneStatus"), "label", "Sin actualización", 5000);
        compare(item(t.panel, "selectedZoneStatus").status, UiStatus.inactive);
        const knob = item(t.panel, "volumeKnob");
        verify(!knob.editable);
        compare(knob.toolTipText, "Volumen reportado por el motor · control desde el servidor");
        compare(item(t.panel, "volumeText").text, "60%");
    }

    function test_knob_shrinks_in_a_narrow_column() {
        const t = setUp(zones(1), [], 150);
        const knob = item(t.panel, "volumeKnob");
        verify(knob.scale < 1);
        const wide = setUp(zones(1), [], 500);
        compare(item(wide.panel, "volumeKnob").scale, 1);
    }

    // The panel says what is heard: a static three-step level while the zone plays, "Sin señal"
    // after more than 5 s of reported silence, "Volumen 0" at volume 0 (with the speaker muted
    // only then), and a zone in error its reason in the app's words.
    function test_level_silence_volume_and_error() {
        const zone = (state, volume, error) => [{ zone_id: "z1", state: state, volume: volume, error: error }];
        const level = (db) => [db === undefined ? { name: "Salón" } : { name: "Salón", level_dbfs: db }];
        const t = setUp(zone("playing", 50), level(-10));
        const status = item(t.panel, "selectedZoneStatus");
        const meter = item(t.panel, "selectedZoneLevel");
        const speaker = item(t.panel, "selectedZoneSpeaker");
        compare(status.label, "Reproduciendo");
        verify(meter.visible);
        compare(meter.step, 3);
        compare(speaker.icon, "volume");
        t.rig.push(t.rig.statusEvent(zone("playing", 50), level(-40)));
        compare(meter.step, 1);

        t.rig.push(t.rig.statusEvent(zone("playing", 50), level(undefined)));
        compare(meter.step, 0);
        compare(status.label, "Reproduciendo");
        t.rig.advance(6000);
        t.rig.push(t.rig.statusEvent(zone("playing", 50), level(undefined)));
        compare(status.label, "Sin señal");

        t.rig.push(t.rig.statusEvent(zone("playing", 0), level(undefined)));
        compare(status.label, "Volumen 0");
        compare(speaker.icon, "volume_off");
        t.rig.push(t.rig.statusEvent(zone("paused", 30), level(undefined)));
        compare(status.label, "En pausa");
        compare(speaker.icon, "volume", "a paused zone at 30% is not muted");
        verify(!meter.visible);

        t.rig.push(t.rig.statusEvent(zone("error", 30, { code: "audio_download_failed",
                                                        message: "unsupported_format: requiere MP3 44100 Hz" }),
                                     level(undefined)));
        const reason = item(t.panel, "selectedZoneError");
        verify(reason.visible);
        compare(reason.text, "Formato de audio no admitido: requiere MP3 44100 Hz");
        compare(status.status, UiStatus.error);
        // The activity log says it once, with the zone's name.
        const log = t.rig.controller.activity.all();
        compare(log[log.length - 1].message, "Salón: Formato de audio no admitido: requiere MP3 44100 Hz");
        t.rig.push(t.rig.statusEvent(zone("error", 30, { code: "audio_download_failed",
                                                        message: "unsupported_format: requiere MP3 44100 Hz" }),
                                     level(undefined)));
        compare(t.rig.controller.activity.count, log.length);
    }
}
