import QtQuick
import QtTest
import Lirato
import LiratoTest

// The map as the screen shows it from the first frame, in Qt's software drawing (the path of a PC
// without graphics hardware): the app opens straight onto Inicio while the engine resumes its
// zones, and every marker is drawn in its state without anybody touching the window; a new venue
// of 40 zones replaces the markers on the screen as well. The pixels are read from what the window
// system was given (ShownPixels), never from a grab, which would draw the whole scene afresh.
TestCase {
    id: test
    name: "MapFirstFrame"
    when: windowShown
    visible: true
    width: 1440
    height: 900

    Component { id: rigComponent; EngineRig { } }
    Component {
        id: shellComponent
        LiratoShell { width: 1440; height: 900; provideBackdrop: false; section: 0 }
    }
    Probe { id: probe }

    // What the screen must show around a marker: its ring in the accent ("accent"), in the danger
    // colour ("danger") or no ring at all ("none"), and whether the loudest level bar is lit.
    // Just inside the ring's outer edge, below the marker (6 px out, 2 px wide).
    function ringShown(marker) {
        const c = ShownPixels.shownPixel(marker, marker.width / 2, marker.height + 5)
        return probe.near(c, UiPalette.accent) ? "accent" : probe.near(c, UiPalette.danger) ? "danger" : "none"
    }
    function loudBarShown(marker) {
        // The third bar of the level, inside the badge at the marker's upper right.
        return probe.near(ShownPixels.shownPixel(marker, marker.width - 2, 7), UiPalette.accent)
    }

    readonly property var cases: [
        { zone: { state: "playing", volume: 80 }, level: -6, mark: "playing", ring: "accent", loud: true },
        { zone: { state: "paused", volume: 60 }, mark: "paused", ring: "none", loud: false },
        { zone: { state: "stopped", volume: 60 }, mark: "stopped", ring: "none", loud: false },
        { zone: { state: "playing", volume: 0 }, level: -6, mark: "muted", ring: "none", loud: false },
        { zone: { state: "error", volume: 40, error: { code: "audio_download_failed", message: "descarga fallida" } },
          mark: "error", ring: "danger", loud: false },
        { zone: { state: "error", volume: 40, error: { code: "output_failed", message: "device lost" } },
          mark: "output_lost", ring: "danger", loud: false }
    ]

    // `n` zones of ids starting with `prefix`, each in the state of the case of its index (modulo
    // the table), or all in `state` when given.
    function venue(prefix, n, state) {
        const zones = []
        const details = []
        for (let i = 0; i < n; ++i) {
            const c = cases[i % cases.length]
            const zone = Object.assign({ zone_id: prefix + i }, state ? { state: state, volume: 50 } : c.zone)
            zones.push(zone)
            details.push(state || c.level === undefined ? { name: "Zona " + i } : { name: "Zona " + i, level_dbfs: c.level })
        }
        return { zones: zones, details: details }
    }

    // Every marker of `shell` is drawn in its case's state; waits for the drawing of the report
    // just pushed (a stale picture never gets there).
    function checkShown(shell, n) {
        for (let i = 0; i < n; ++i) {
            const c = cases[i % cases.length]
            const marker = findChild(shell, "marker:" + i)
            verify(marker, "marker " + i)
            compare(marker.playMark, c.mark, "marker " + i)
            tryVerify(() => ringShown(marker) === c.ring, 5000,
                      "marker " + i + " (" + c.mark + ") shows ring " + ringShown(marker) + ", not " + c.ring)
            tryVerify(() => loudBarShown(marker) === c.loud, 5000, "marker " + i + " (" + c.mark + ") level")
        }
    }

    function test_open_on_inicio_while_zones_resume() {
        compare(GraphicsInfo.api, GraphicsInfo.Software, "this test is about software drawing")
        const rig = createTemporaryObject(rigComponent, test)
        const shell = createTemporaryObject(shellComponent, test, { controller: rig.controller,
                                                                    viewState: rig.viewState })
        waitForRendering(shell)
        // The engine starts and resumes its zones: first loading, then in their states.
        const resuming = venue("z", cases.length, "loading")
        rig.bringUp(resuming.zones, resuming.details)
        tryVerify(() => findChild(shell, "marker:" + (cases.length - 1)) !== null, 5000)
        waitForRendering(shell)
        const resumed = venue("z", cases.length)
        rig.push(rig.statusEvent(resumed.zones, resumed.details))
        checkShown(shell, cases.length)

        // Another venue, of 40 zones: only its markers are on the screen, each in its state.
        const big = venue("grande-", 40)
        rig.push(rig.statusEvent(big.zones, big.details))
        tryVerify(() => findChild(shell, "marker:39") !== null, 5000)
        compare(findChild(shell, "marker:40"), null)
        compare(findChild(shell, "marker:0").tooltip.indexOf("Zona 0 · "), 0)
        checkShown(shell, 40)
    }

    // Inicio's columns at a given window size are the same however the window got there: opened
    // on Inicio, back from another section, back from another size.
    function test_columns_keep_their_widths() {
        const rig = createTemporaryObject(rigComponent, test)
        const shell = createTemporaryObject(shellComponent, test, { controller: rig.controller,
                                                                    viewState: rig.viewState })
        const resumed = venue("z", 3)
        rig.bringUp(resumed.zones, resumed.details)
        const widths = () => {
            const row = findChild(shell, "homeRow")
            if (!row) return "no row"
            const found = []
            for (let i = 0; i < row.children.length; ++i) found.push(Math.round(row.children[i].width))
            return JSON.stringify(found)
        }
        waitForRendering(shell)
        const opened = widths()
        shell.select(3)
        tryVerify(() => findChild(shell, "homeRow") === null, 5000)
        shell.select(0)
        // A new row settles within a frame or two.
        tryVerify(() => widths() === opened, 5000, "back from Dispositivos: " + widths() + " against " + opened)
        shell.width = 800
        tryVerify(() => findChild(shell, "homeRow") === null, 5000)
        shell.width = 1440
        tryVerify(() => widths() === opened, 5000, "back from 800 px: " + widths() + " against " + opened)
    }
}
