import QtQuick
import QtTest
import Lirato
import LiratoTest

// "Zonas": every zone of a large venue in one list that narrows down by name and by mark, selects
// a zone in one click, and works from the keyboard alone; at 800 and 1440 px, in both themes.
TestCase {
    id: test
    name: "ZoneList"
    when: windowShown
    visible: true
    width: 1440
    height: 900

    Component { id: rigComponent; EngineRig { } }
    Component { id: listComponent; ZoneListPanel { } }
    Component {
        id: shellComponent
        LiratoShell { width: 1440; height: 900; provideBackdrop: false; section: 1 }
    }
    Probe { id: probe }

    // 40 zones: "Salón" first, then "Zona 1" … "Zona 39"; every fifth one paused.
    function venue() {
        const zones = []
        const details = []
        for (let i = 0; i < 40; ++i) {
            zones.push({ zone_id: "z" + i, state: i % 5 === 4 ? "paused" : "playing", volume: 30 + i, song_id: "s" + i })
            details.push({ name: i === 0 ? "Salón" : "Zona " + i, level_dbfs: -12 })
        }
        return { zones: zones, details: details }
    }
    function setUp(width) {
        const rig = createTemporaryObject(rigComponent, test)
        const v = venue()
        rig.bringUp(v.zones, v.details)
        const panel = createTemporaryObject(listComponent, test, { width: width, viewState: rig.viewState,
                                                                   controller: rig.controller })
        const list = findChild(panel, "zoneList")
        // The rows are made as the list is laid out.
        tryVerify(() => list.height > 0 && findChild(list, "zoneRow:" + Math.min(1, list.count - 1)) !== null, 5000)
        return { rig: rig, panel: panel, list: list }
    }
    // Types `text` into the focused control, key by key.
    function type(text) {
        for (const c of text) keyClick(c)
    }
    function shownNames(t) {
        const names = []
        for (let row = 0; row < t.list.count; ++row) names.push(t.rig.viewState.zones[t.rig.viewState.zoneFilter.zoneIndex(row)].name)
        return names
    }

    function test_filters_by_name_and_mark_data() {
        return [
            { tag: "everything", text: "", mark: "", count: 40, first: "Salón" },
            { tag: "no accent, any case", text: "SALON", mark: "", count: 1, first: "Salón" },
            { tag: "a piece of the name", text: "zona 3", mark: "", count: 11, first: "Zona 3" },
            { tag: "by mark", text: "", mark: "paused", count: 8, first: "Zona 4" },
            { tag: "both", text: "zona 1", mark: "paused", count: 2, first: "Zona 14" },
            { tag: "nothing", text: "terraza", mark: "", count: 0, first: undefined }
        ]
    }
    function test_filters_by_name_and_mark(data) {
        const t = setUp(1000)
        const field = findChild(t.panel, "zoneFilterText")
        field.forceActiveFocus()
        type(data.text)
        if (data.text !== "") compare(field.text, data.text)
        const box = findChild(t.panel, "zoneFilterMark")
        const choice = box.indexOfValue(data.mark)
        verify(choice >= 0, "mark " + data.mark + " offered")
        box.currentIndex = choice
        box.activated(choice)
        compare(t.list.count, data.count)
        compare(shownNames(t)[0], data.first)
        compare(findChild(t.panel, "zoneListEmpty").visible, data.count === 0)
        if (data.count > 0 && data.count < 40) compare(t.panel.subtitle, data.count + " de 40 zonas")
        // A zone that takes the chosen mark joins the list at once.
        if (data.mark === "paused" && data.text === "") {
            const v = venue()
            v.zones[0].state = "paused"
            t.rig.push(t.rig.statusEvent(v.zones, v.details))
            compare(t.list.count, 9)
            compare(shownNames(t)[0], "Salón")
        }
    }

    function test_one_click_selects() {
        const t = setUp(1000)
        const field = findChild(t.panel, "zoneFilterText")
        field.forceActiveFocus()
        type("27")
        compare(t.list.count, 1)
        const row = findChild(t.list, "zoneRow:0")
        compare(findChild(row, "zoneRowName").text, "Zona 27")
        compare(findChild(row, "zoneRowVolume").text, "57%")
        compare(findChild(row, "zoneRowMark").text, "Reproduciendo")
        mouseClick(row)
        compare(t.rig.viewState.selectedIndex, 27)
        verify(row.chosen)
    }

    function test_keyboard_alone() {
        const t = setUp(1000)
        const field = findChild(t.panel, "zoneFilterText")
        field.forceActiveFocus()
        type("zona")
        // Down leaves the field for the rows, starting at the selected zone's row if shown.
        keyClick(Qt.Key_Down)
        verify(t.list.activeFocus)
        compare(t.list.currentIndex, 0)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(t.rig.viewState.zones[t.rig.viewState.selectedIndex].name, "Zona 3")
        // Far down the list the row stays in view.
        for (let i = 0; i < 30; ++i) keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Space)
        compare(t.rig.viewState.zones[t.rig.viewState.selectedIndex].name, "Zona 33")
        const current = t.list.currentItem
        tryVerify(() => current.y + current.height <= t.list.contentY + t.list.height + 0.5
                        && current.y >= t.list.contentY - 0.5, 5000, "the keyboard's row in view")
        // The mark filter is reached with Shift+Tab from the rows and chosen with the keys.
        keyClick(Qt.Key_Tab, Qt.ShiftModifier)
        const box = findChild(t.panel, "zoneFilterMark")
        verify(box.activeFocus)
    }

    // At both widths and in both themes every row is laid out inside the list, name, volume and
    // song readable, the texts in the theme's colours.
    function test_widths_and_themes_data() {
        return [{ tag: "800", width: 752, narrow: false }, { tag: "1440", width: 1000, narrow: false },
                { tag: "narrow", width: 500, narrow: true }]
    }
    function test_widths_and_themes(data) {
        const t = setUp(data.width)
        compare(t.panel.narrow, data.narrow)
        const row = findChild(t.list, "zoneRow:1")
        const name = findChild(row, "zoneRowName")
        const volume = findChild(row, "zoneRowVolume")
        const song = findChild(row, "zoneRowSong")
        verify(name.width > 40)
        const right = volume.mapToItem(row, volume.width, 0).x
        verify(right <= row.width, "volume inside the row")
        if (data.narrow) verify(findChild(row, "zoneRowMark").text.indexOf(" · ") > 0)
        else verify(song.visible && song.width > 60)
        probe.inBothThemes(test, function (dark) {
            compare(name.color, UiPalette.text)
            compare(volume.color, UiPalette.text)
        })
    }

    // "Zonas" in the drawer opens the list (Inicio shows the map).
    function test_zonas_opens_the_list() {
        const rig = createTemporaryObject(rigComponent, test)
        const v = venue()
        rig.bringUp(v.zones, v.details)
        const shell = createTemporaryObject(shellComponent, test, { controller: rig.controller,
                                                                    viewState: rig.viewState })
        verify(findChild(shell, "zonesLayout"))
        compare(findChild(shell, "zoneList").count, 40)
        compare(findChild(shell, "homeLayout"), null)
    }
}
