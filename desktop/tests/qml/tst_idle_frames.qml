import QtQuick
import QtTest
import Lirato
import LiratoTest

// The app costs nothing while nothing changes: with Inicio on screen and zones playing, the same
// report arriving every second starts no animation and draws no frame. The whole shell is used,
// frosted backdrop included, as in the app.
TestCase {
    id: test
    name: "IdleFrames"
    when: windowShown
    visible: true
    width: 1440
    height: 900

    Component { id: rigComponent; EngineRig { } }
    Component {
        id: shellComponent
        LiratoShell { width: 1440; height: 900 }
    }

    property int frames: 0
    Connections {
        target: test.Window.window
        function onFrameSwapped() { test.frames += 1 }
    }

    readonly property var playing: [{ zone_id: "salon", state: "playing", volume: 80, song_id: "uno", position_ms: 1000 },
                                    { zone_id: "terraza", state: "playing", volume: 60, song_id: "dos", position_ms: 1000 },
                                    { zone_id: "barra", state: "paused", volume: 50, song_id: "tres", position_ms: 1000 }]
    readonly property var details: [{ name: "Salón", playlist: "Uno", songs: ["uno"], level_dbfs: -9.5, duration_ms: 600000 },
                                    { name: "Terraza", playlist: "Dos", songs: ["dos"], level_dbfs: -30, duration_ms: 600000 },
                                    { name: "Barra", playlist: "Tres", songs: ["tres"], duration_ms: 600000 }]

    // Animations and repeating timers that run anywhere under `root` (items and their non-visual
    // children alike).
    function running(root) {
        const found = []
        const seen = new Set()
        const visit = (o, path) => {
            if (!o || seen.has(o)) return
            seen.add(o)
            const looping = o.loops !== undefined && o.running === true
            const ticking = o.interval !== undefined && o.repeat === true && o.running === true
            if (looping || ticking) found.push(path + "/" + (o.objectName || String(o)))
            const children = o.data !== undefined ? o.data : (o.children || [])
            for (let i = 0; i < children.length; ++i) visit(children[i], path + "/" + (o.objectName || ""))
            if (o.contentItem && o.contentItem !== o) visit(o.contentItem, path)
        }
        visit(root, "")
        return found
    }

    // Waits until a whole second passes without a frame (the first frames, fonts, images).
    function settle() {
        let quietFrom = frames
        for (let i = 0; i < 30; ++i) {
            wait(1000)
            if (frames === quietFrom) return
            quietFrom = frames
        }
        fail("the window never stopped drawing")
    }

    function test_inicio_draws_nothing_while_nothing_changes() {
        const rig = createTemporaryObject(rigComponent, test)
        rig.bringUp(playing, details)
        const shell = createTemporaryObject(shellComponent, test, { controller: rig.controller, viewState: rig.viewState })
        shell.select(0)
        waitForRendering(shell)
        verify(findChild(shell, "homeLayout"), "Inicio is shown")
        tryCompare(findChild(shell, "marker:0"), "playMark", "playing")
        settle()

        compare(running(shell), [], "nothing animates on its own")
        const before = frames
        for (let second = 0; second < 5; ++second) {
            rig.advance(1000)
            rig.push(rig.statusEvent(playing, details))
            wait(1000)
        }
        compare(frames - before, 0, "no frame in 5 s")
        compare(running(shell), [])

        // A change that shows is drawn: the level of a zone moves a step.
        const moved = JSON.parse(JSON.stringify(details))
        moved[0].level_dbfs = -60
        rig.push(rig.statusEvent(playing, moved))
        tryVerify(() => frames > before, 5000, "a changed level is drawn")
    }
}
