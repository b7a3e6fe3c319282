import QtQuick
import QtTest
import Lirato
import LiratoTest

TestCase {
    Probe { id: probe }
    id: test
    name: "AssignedPlaylistPanel"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 800
    height: 800

    Component { id: rigComponent; EngineRig {} }
    Component { id: panelComponent; AssignedPlaylistPanel {} }

    readonly property var twoZones: [
        { zone_id: "salon", state: "playing", volume: 40 },
        { zone_id: "terraza", state: "stopped", volume: 55 }
    ]
    readonly property var twoDetails: [
        { name: "Salón", playlist: "Tarde", songs: ["a1", "b2", "c3"] },
        { name: "Terraza", playlist: "", songs: [] }
    ]

    function setUp(zones, details) {
        const rig = createTemporaryObject(rigComponent, test);
        if (zones !== undefined) rig.bringUp(zones, details);
        const panel = createTemporaryObject(panelComponent, test,
                                            { width: 700, viewState: rig.viewState, controller: rig.controller });
        return { rig: rig, panel: panel };
    }
    function shown(panel, name) {
        const found = findChild(panel, name);
        return found !== null && found.visible;
    }
    function rows(panel) {
        const list = [];
        for (const id of ["a1", "b2", "c3"]) if (findChild(panel, "songRow:" + id)) list.push(id);
        return list;
    }

    function test_no_zones() {
        const t = setUp();
        verify(shown(t.panel, "playlistNoZones"));
        verify(!shown(t.panel, "playlistZone"));
        verify(!shown(t.panel, "playlistName"));
        compare(rows(t.panel), []);
    }

    function test_rows_and_play() {
        const t = setUp(twoZones, twoDetails);
        compare(findChild(t.panel, "playlistName").text, "Tarde");
        verify(!shown(t.panel, "playlistStale"));
        verify(!shown(t.panel, "playlistEmpty"));
        compare(rows(t.panel), ["a1", "b2", "c3"]);
        compare(findChild(findChild(t.panel, "songRow:b2"), "songTitle").text, "Canción b2");
        const play = findChild(t.panel, "playSong:b2");
        compare(play.tooltip, "Reproducir canción b2");
        verify(play.enabled);
        mouseClick(play);
        const sent = t.rig.sent[t.rig.sent.length - 1];
        compare(sent.action, "play");
        compare(sent.zone_id, "salon");
        compare(sent.song_id, "b2");
        // While that request waits, no song can be started.
        for (const id of ["a1", "b2", "c3"]) verify(!findChild(t.panel, "playSong:" + id).enabled, id);
    }

    function test_zone_without_songs() {
        const t = setUp(twoZones, twoDetails);
        const combo = findChild(t.panel, "playlistZone");
        compare(combo.currentIndex, 0);
        combo.activated(1);
        compare(t.rig.viewState.selectedIndex, 1);
        compare(combo.currentIndex, 1);
        compare(findChild(t.panel, "playlistName").text, "Sin playlist asignada");
        verify(shown(t.panel, "playlistEmpty"));
        compare(rows(t.panel), []);
    }

    // The zone drop-down is the kit's: its field and its list are drawn from the palette.
    function test_zone_choice_follows_the_theme() {
        const t = setUp(twoZones, twoDetails);
        const combo = findChild(t.panel, "playlistZone");
        probe.inBothThemes(test, function (dark) {
            compare(findChild(combo, "comboBackground").color, UiPalette.surfaceInset);
            compare(findChild(combo, "comboText").color, UiPalette.text);
            compare(combo.popup.background.color, UiPalette.surface);
        });
    }

    function test_stale_report_keeps_songs_but_disables_play() {
        const t = setUp(twoZones, twoDetails);
        t.rig.advance(6000);
        tryVerify(() => shown(t.panel, "playlistStale"), 5000);
        compare(findChild(t.panel, "playlistStale").text, "Último estado recibido · sin actualización");
        compare(rows(t.panel), ["a1", "b2", "c3"]);
        for (const id of ["a1", "b2", "c3"]) verify(!findChild(t.panel, "playSong:" + id).enabled, id);
    }
}
