import QtQuick
import QtTest
import Lirato
import LiratoTest
import "../../qml/panels/PanelFormat.js" as PanelFormat

// The shell over a real controller and view state: header breakpoint, section layouts, search,
// drawer, error line, action row and the opening section.
TestCase {
    id: testCase
    name: "Shell"
    when: windowShown
    // TestCase is invisible by default; the shell shows and hides parts by their visibility.
    visible: true
    width: 1200
    height: 800

    Component { id: rigComponent; EngineRig { } }
    Component {
        id: shellComponent
        LiratoShell { width: 1200; height: 800; provideBackdrop: false }
    }
    Component { id: headerComponent; LiratoHeader { } }
    Component { id: homeComponent; HomeLayout { } }
    Component { id: devicesComponent; DevicesLayout { } }
    Probe { id: probe }

    // The rig of the test under way, for the settings column below.
    property var currentRig: null
    Component {
        id: shellWithSettings
        LiratoShell {
            width: 1200
            height: 800
            provideBackdrop: false
            settingsContent: Component {
                ConfigurationView { controller: testCase.currentRig ? testCase.currentRig.controller : null }
            }
        }
    }

    readonly property var configuredInfo: ({
        protocol: 1, version: "1.0.0", configured: true, running: false,
        capabilities: ["play", "pause", "resume", "stop", "next", "previous", "volume"],
        settings: { server: "https://musica.example.com", backend: "oto", mode: "stereo" }
    })

    function makeShell(rig) {
        return createTemporaryObject(shellComponent, testCase,
                                     { controller: rig.controller, viewState: rig.viewState })
    }

    function test_headerBreakpoint_data() {
        return [
            { tag: "699 compact", width: 699, compact: true },
            { tag: "700 wide", width: 700, compact: false }
        ]
    }
    function test_headerBreakpoint(data) {
        const header = createTemporaryObject(headerComponent, testCase,
                                             { width: data.width, title: "Inicio", statusLabel: "Motor detenido" })
        compare(header.compact, data.compact)
        // The section's name shows at every width.
        const title = findChild(header, "headerTitle")
        verify(title.visible)
        compare(title.text, "Inicio")
        const status = findChild(header, "headerStatus")
        compare(status.showLabel, !data.compact)
        compare(status.Accessible.name, "Motor detenido", "the label stays the accessible name")
        // One search field is shown, filling its place: in the row when wide, below it when compact.
        const fields = []
        const collect = (item) => {
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i]
                if (c.objectName === "searchField") fields.push(c)
                else collect(c)
            }
        }
        collect(header)
        const shown = fields.filter((f) => f.visible)
        compare(shown.length, 1)
        compare(shown[0].parent === header, data.compact, "below the row only when compact")
        const room = data.compact ? header.width
            : header.width - 3 * 12 - 48 - 48 - findChild(header, "statusBox").width - title.width - 16
        fuzzyCompare(shown[0].width, room, 1)
        verify(!title.truncated)
    }

    function test_homeLayoutWidths_data() {
        return [
            { tag: "899", w: 899, mode: "column" },
            { tag: "900", w: 900, mode: "split", selected: 300 },
            { tag: "999", w: 999, mode: "split", selected: 300 },
            { tag: "1000", w: 1000, mode: "row", selected: 280, side: 240 },
            { tag: "1359", w: 1359, mode: "row", selected: 280, side: 240 },
            { tag: "1360", w: 1360, mode: "row", selected: 350, side: 270 }
        ]
    }
    function test_homeLayoutWidths(data) {
        const home = createTemporaryObject(homeComponent, testCase, { width: data.w, w: data.w, h: 700 })
        compare(home.mode, data.mode)
        // Only the arrangement in use exists.
        compare(findChild(home, "homeRow") !== null, data.mode === "row")
        compare(findChild(home, "homeSplit") !== null, data.mode === "split")
        compare(findChild(home, "homeColumn") !== null, data.mode === "column")
        if (data.selected !== undefined) compare(home.selectedWidth, data.selected)
        if (data.side !== undefined) compare(home.sideWidth, data.side)
    }

    // In a 1440x900 window the selected zone's card keeps its title, its stepper and the zone's
    // name on one line each.
    Component {
        id: wideShell
        LiratoShell { width: 1440; height: 900; provideBackdrop: false }
    }
    function test_selectedZoneFitsAt1440() {
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.bringUp(threeZones, [{ name: "Salón" }, { name: "Terraza" }, { name: "Barra" }])
        const shell = createTemporaryObject(wideShell, testCase, { controller: rig.controller, viewState: rig.viewState })
        shell.select(0)
        waitForRendering(shell)
        const slot = findChild(shell, "selectedSlot")
        verify(slot)
        const title = findChild(slot, "panelTitle")
        compare(title.text, "Zona seleccionada")
        compare(title.lineCount, 1)
        verify(title.implicitWidth <= title.width, "fits at full size, not shrunk")
        for (let i = 0; i < 3; ++i) {
            rig.viewState.select(i)
            const name = findChild(slot, "selectedZoneName")
            tryCompare(name, "text", ["Salón", "Terraza", "Barra"][i])
            tryVerify(() => !name.truncated, 5000, name.text)
            // The speaker sits right after the name.
            const speaker = findChild(slot, "selectedZoneSpeaker")
            tryVerify(() => speaker.x - (name.x + name.width) <= 16, 5000, name.text)
        }
    }

    function test_mapMaxWidth_data() {
        return [
            { tag: "narrow keeps 1030", w: 999, h: 600, max: 1030 },
            { tag: "map aspect from the height", w: 1000, h: 600, max: (600 - 120) * 1672 / 941 },
            { tag: "clamped low", w: 1200, h: 200, max: 300 },
            { tag: "clamped high", w: 1600, h: 1000, max: 1030 }
        ]
    }
    function test_mapMaxWidth(data) {
        const home = createTemporaryObject(homeComponent, testCase, { width: data.w, w: data.w, h: data.h })
        fuzzyCompare(home.mapMaxWidth, data.max, 0.01)
    }

    function test_devicesSideBySideFrom900_data() {
        return [{ tag: "899", w: 899, columns: 1 }, { tag: "900", w: 900, columns: 2 }]
    }
    function test_devicesSideBySideFrom900(data) {
        const devices = createTemporaryObject(devicesComponent, testCase, { width: data.w, w: data.w })
        compare(findChild(devices, "devicesGrid").columns, data.columns)
    }

    // A search that finds its section takes the user there and empties the field; one that finds
    // nothing keeps the text, to be corrected.
    function test_searchSelectsSections_data() {
        return [
            { tag: "upper case with blanks", text: " DISPO ", section: 3, snack: false, kept: "" },
            { tag: "first name containing it", text: "o", section: 0, snack: false, kept: "" },
            { tag: "no match", text: "xyz", section: 4, snack: true, kept: "xyz" },
            { tag: "blank does nothing", text: "   ", section: 4, snack: false, kept: "   " }
        ]
    }
    function test_searchSelectsSections(data) {
        const rig = createTemporaryObject(rigComponent, testCase)
        const shell = makeShell(rig)
        compare(shell.section, 4, "opens on Ajustes before any inspection")
        const field = findChild(shell, "searchField")
        field.forceActiveFocus()
        field.text = data.text
        keyClick(Qt.Key_Return)
        compare(shell.section, data.section)
        compare(field.text, data.kept)
        compare(findChild(shell, "headerTitle").text, ["Inicio", "Zonas", "Biblioteca", "Dispositivos", "Ajustes"][data.section])
        compare(shell.snackBar.visible, data.snack)
        if (data.snack) compare(shell.snackBar.message, "No se encontró esa sección.")
    }

    function test_opensOnAjustesAndStaysAfterRefresh() {
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.setInfo(configuredInfo)
        const shell = makeShell(rig)
        compare(shell.section, 4)
        rig.controller.refresh()
        tryCompare(rig.controller, "configured", true)
        compare(shell.section, 4, "a later refresh does not move it")
    }

    function test_drawerNavigates() {
        const rig = createTemporaryObject(rigComponent, testCase)
        const shell = makeShell(rig)
        mouseClick(findChild(shell, "openNavigation"))
        tryCompare(shell.drawer, "opened", true)
        compare(shell.drawer.width, 276)
        const entry = findChild(shell.drawer.contentItem, "navEntry2")
        verify(entry)
        mouseClick(entry)
        compare(shell.section, 2)
        tryCompare(shell.drawer, "visible", false)

        mouseClick(findChild(shell, "openNavigation"))
        tryCompare(shell.drawer, "opened", true)
        mouseClick(findChild(shell.drawer.contentItem, "closeNavigation"))
        tryCompare(shell.drawer, "visible", false)
        compare(shell.section, 2)
    }

    function test_errorLine() {
        const rig = createTemporaryObject(rigComponent, testCase)
        const shell = makeShell(rig)
        const line = findChild(shell, "errorLine")
        verify(!line.visible)
        compare(line.Accessible.role, Accessible.AlertMessage)

        // A configuration error shows while the controller has no error of its own.
        rig.bringUp([{ zone_id: "z1", state: "playing", volume: 40 }])
        const withConfigError = rig.statusEvent([{ zone_id: "z1", state: "playing", volume: 40 }])
        withConfigError.report.config_error = { message: "Perfil no admitido." }
        rig.push(withConfigError)
        tryCompare(line, "visible", true)
        compare(line.text, "Perfil no admitido.")
        compare(line.Accessible.name, "Perfil no admitido.")

        // The controller's own error wins over it.
        rig.push({ type: "status" })
        compare(line.text, "El motor envió un evento incompatible. Revisa la versión del ejecutable.")
    }

    function test_actionRowHiddenWhileBusy() {
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.setInfo(configuredInfo)
        const shell = makeShell(rig)
        const row = findChild(shell, "actionRow")
        verify(row.visible)
        rig.holdReplies = true
        rig.controller.refresh()
        compare(rig.controller.busy, true)
        verify(!row.visible, "no start, refresh or configure button while busy")
        rig.release()
        tryCompare(rig.controller, "busy", false)
        verify(row.visible)
        const toggle = findChild(shell, "toggleEngineButton")
        compare(toggle.text, "Iniciar motor")
        verify(toggle.enabled)
        verify(findChild(shell, "refreshButton").enabled)
    }

    function test_actionRowWhileRunningAndStale() {
        const rig = createTemporaryObject(rigComponent, testCase)
        const shell = makeShell(rig)
        rig.bringUp([{ zone_id: "z1", state: "playing", volume: 40 }])
        tryCompare(rig.controller, "connected", true)
        const toggle = findChild(shell, "toggleEngineButton")
        compare(toggle.text, "Detener motor")
        verify(!findChild(shell, "refreshButton").enabled, "no refresh while the engine runs")
        verify(!findChild(shell, "staleCaption").visible)

        // Stopped with zones known from the run: the caption says they are old.
        rig.controller.stop()
        tryCompare(rig.controller, "running", false)
        verify(findChild(shell, "staleCaption").visible)
        compare(toggle.text, "Iniciar motor")

        mouseClick(findChild(shell, "configureButton"))
        compare(shell.section, 4)
    }

    function test_themeToggleSwitchesPalette() {
        const rig = createTemporaryObject(rigComponent, testCase)
        const shell = makeShell(rig)
        const toggle = findChild(shell, "themeToggle")
        const wasDark = MainApp.dark

        compare(toggle.tooltip, wasDark ? "Cambiar a tema claro" : "Cambiar a tema oscuro")
        mouseClick(toggle)
        tryCompare(MainApp, "dark", !wasDark)
        compare(UiPalette.background, MainApp.dark ? UiPalette.dark.background : UiPalette.light.background)
        compare(toggle.tooltip, MainApp.dark ? "Cambiar a tema claro" : "Cambiar a tema oscuro")
        mouseClick(toggle)
        tryCompare(MainApp, "dark", wasDark)
    }

    function test_themeSaveFailureKeepsTheSwitch() {
        const rig = createTemporaryObject(rigComponent, testCase)
        const shell = makeShell(rig)
        const wasDark = MainApp.dark
        ThemeStore.failWrites = true
        mouseClick(findChild(shell, "themeToggle"))
        ThemeStore.failWrites = false
        compare(MainApp.dark, !wasDark, "the theme stays switched")
        tryCompare(shell.snackBar, "visible", true)
        compare(shell.snackBar.message, "No se pudo guardar el tema. Revisa los permisos de tu usuario.")

        mouseClick(findChild(shell, "themeToggle"))
        compare(MainApp.dark, wasDark)
        compare(ThemeStore.stored, wasDark ? "dark" : "light", "the next click is stored again")
    }

    readonly property var threeZones: [{ zone_id: "z1", state: "playing", volume: 40 },
                                       { zone_id: "z2", state: "paused", volume: 50 },
                                       { zone_id: "z3", state: "stopped", volume: 60 }]

    // The focus ring that belongs to `item` itself (not to a control inside it).
    function ringOf(item) {
        const ring = findChild(item, "focusRing")
        return ring && ring.target === item ? ring : null
    }
    function insideOf(item, ancestor) {
        for (let p = item; p; p = p.parent) if (p === ancestor) return true
        return false
    }

    // Tab walks every control of "Inicio", from the header to the player bar: each one shows the
    // kit's focus ring, and one in the scrolling content is scrolled into view.
    function test_focusRingsAndScrolling() {
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.bringUp(threeZones)
        const shell = makeShell(rig)
        shell.select(0)
        const area = shell.contentArea
        waitForRendering(shell)
        verify(area.contentHeight > area.height, "the content must overflow for this test")

        const start = findChild(shell, "configureButton")
        start.forceActiveFocus(Qt.TabFocusReason)
        const names = []
        let scrolled = false
        for (let i = 0; i < 60; ++i) {
            keyClick(Qt.Key_Tab)
            const item = shell.Window.activeFocusItem
            verify(item, "focus went nowhere")
            if (item === start) break
            const name = item.objectName !== "" ? item.objectName : String(item)
            names.push(name)
            const ring = ringOf(item)
            verify(ring, "no focus ring on " + name)
            verify(ring.visible, "focus ring hidden on " + name)
            compare(ring.border.color, UiPalette.accent, name)
            if (insideOf(item, area.contentItem)) {
                waitForRendering(shell)
                const r = item.mapToItem(area, 0, 0, item.width, item.height)
                verify(r.y >= 0 && r.y + r.height <= area.height,
                       name + " out of view: " + r.y + ".." + (r.y + r.height) + " of " + area.height)
                if (area.contentY > 0) scrolled = true
            }
        }
        verify(scrolled, "a control below the fold was scrolled to")
        const order = ["marker:0", "marker:2", "calloutSlider:0", "calloutSlider:2", "zonePrevious", "zoneNext",
                       "volumeKnob", "configureOutput", "statusToggle", "playerPrevious", "playerToggle", "playerStop",
                       "playerVolume", "searchField", "themeToggle", "openNavigation", "toggleEngineButton"]
        let last = -1
        for (const name of order) {
            const at = names.indexOf(name)
            verify(at > last, name + " in " + JSON.stringify(names))
            last = at
        }
        // Every ring is the accent in the other theme too.
        MainApp.toggleTheme()
        findChild(shell, "configureButton").forceActiveFocus(Qt.TabFocusReason)
        compare(ringOf(findChild(shell, "configureButton")).border.color, UiPalette.accent)
        MainApp.toggleTheme()
    }

    function test_sectionsStartAtTheirTop() {
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.bringUp(threeZones)
        const shell = makeShell(rig)
        shell.select(0)
        waitForRendering(shell)
        const area = shell.contentArea
        area.contentY = area.contentHeight - area.height
        verify(area.contentY > 0)
        shell.select(3)
        compare(area.contentY, 0)
        compare(findChild(shell, "headerTitle").text, "Dispositivos")
    }

    // While the engine cannot reach the server a banner says so, and since when; it goes once
    // every channel is back. Its colours come from the palette in both themes.
    function test_outageBanner() {
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.bringUp(threeZones)
        const shell = makeShell(rig)
        const banner = findChild(shell, "outageBanner")
        verify(!banner.visible)
        rig.advance(1000)
        rig.push({ type: "connection", channel: "sync", connected: false, message: "engine API: fallo de conexión" })
        rig.push({ type: "connection", channel: "heartbeat", connected: false, message: "engine API: fallo de conexión" })
        verify(banner.visible)
        compare(findChild(banner, "outageText").text,
                "Sin conexión con el servidor; 1 zona sigue sonando. Reintentando…")
        const since = rig.controller.unreachableSince
        compare(findChild(banner, "outageSince").text, "Desde las " + PanelFormat.clock(since))
        compare(banner.Accessible.role, Accessible.AlertMessage)
        probe.inBothThemes(testCase, function (dark) {
            compare(banner.color, UiPalette.surfaceRaised)
            compare(banner.border.color, UiPalette.warning)
            compare(findChild(banner, "outageIcon").color, UiPalette.warning)
        })
        // Playback goes on meanwhile: the zone still reads as playing live.
        compare(rig.viewState.activeZones, 1)

        // The count follows the zones: what actually plays, at a volume above 0.
        const counts = [
            { zones: [{ zone_id: "z1", state: "playing", volume: 40 }, { zone_id: "z2", state: "playing", volume: 50 },
                      { zone_id: "z3", state: "stopped", volume: 60 }],
              text: "Sin conexión con el servidor; 2 zonas siguen sonando. Reintentando…" },
            { zones: [{ zone_id: "z1", state: "playing", volume: 0 }, { zone_id: "z2", state: "paused", volume: 50 }],
              text: "Sin conexión con el servidor; ninguna zona está sonando. Reintentando…" },
            { zones: [{ zone_id: "z1", state: "stopped", volume: 40 }, { zone_id: "z2", state: "stopped", volume: 50 }],
              text: "Sin conexión con el servidor; ninguna zona está sonando. Reintentando…" }
        ]
        for (const c of counts) {
            rig.push(rig.statusEvent(c.zones))
            compare(findChild(banner, "outageText").text, c.text)
        }

        rig.push({ type: "connection", channel: "sync", connected: true })
        verify(banner.visible, "the heartbeat has not got through yet")
        rig.push({ type: "connection", channel: "heartbeat", connected: true })
        verify(!banner.visible)
    }

    // A stop says that it is under way until the engine has ended.
    function test_stopInProgress() {
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.bringUp(threeZones)
        const shell = makeShell(rig)
        const row = findChild(shell, "stoppingRow")
        verify(!row.visible)
        rig.holdReplies = true
        mouseClick(findChild(shell, "toggleEngineButton"))
        compare(rig.stops, 1)
        verify(row.visible)
        compare(findChild(row, "stoppingText").text, "Deteniendo el motor…")
        verify(!findChild(shell, "actionRow").visible)
        rig.release()
        tryVerify(() => !row.visible)
        verify(findChild(shell, "actionRow").visible)
        compare(findChild(shell, "toggleEngineButton").text, "Iniciar motor")
    }

    // A save that fails on a field scrolled out of view brings that field into view with the focus.
    function test_failedSaveRevealsTheField() {
        const rig = createTemporaryObject(rigComponent, testCase)
        currentRig = rig
        rig.setInfo(configuredInfo)
        rig.controller.refresh()
        tryVerify(() => rig.controller.configured && !rig.controller.busy)
        const shell = createTemporaryObject(shellWithSettings, testCase,
                                            { controller: rig.controller, viewState: rig.viewState })
        shell.select(4)
        waitForRendering(shell)
        const area = shell.contentArea
        const server = findChild(shell, "configServerInput")
        server.text = "http://musica.example.com"
        server.textEdited()
        area.contentY = area.contentHeight - area.height
        waitForRendering(shell)
        const field = server.mapToItem(area, 0, 0)
        verify(field.y + server.height < 0, "the field must be out of view for this test")
        mouseClick(findChild(shell, "configSave"))
        verify(server.activeFocus)
        waitForRendering(shell)
        const message = findChild(shell, "configServerMessage")
        verify(message.visible)
        const top = findChild(shell, "configServer").mapToItem(area, 0, 0).y
        const bottom = message.mapToItem(area, 0, message.height).y
        verify(top >= 0 && bottom <= area.height, "field " + top + ".." + bottom + " of " + area.height)
        compare(rig.configureCalls.length, 0)
    }

    // Widening the window from a narrow one lays "Inicio" out afresh: the output panel's picture
    // keeps its proportion (a hidden arrangement laid out at no width used to leave it flat).
    function test_widerWindowKeepsThePanels() {
        failOnWarning(/Polish loop detected/)
        const rig = createTemporaryObject(rigComponent, testCase)
        rig.bringUp(threeZones)
        const shell = makeShell(rig)
        shell.select(0)
        waitForRendering(shell)
        shell.width = 800
        shell.height = 1000
        waitForRendering(shell)
        shell.select(4)
        waitForRendering(shell)
        shell.select(0)
        for (const size of [[800, 800], [1200, 800]]) {
            shell.width = size[0]
            shell.height = size[1]
            waitForRendering(shell)
        }
        const box = findChild(shell, "outputImageBox")
        verify(box.width > 100)
        // The picture box is as high as the card's inner width makes it (about 0.55 of it).
        verify(box.height > 0.5 * box.width, box.width + " x " + box.height)
    }
}
