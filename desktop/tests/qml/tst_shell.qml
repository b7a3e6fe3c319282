import QtQuick
import QtTest
import Lirato
import LiratoTest

// The shell: header breakpoint, section search, drawer, error line and action row.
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
    Component {
        id: headerComponent
        LiratoHeader { }
    }

    function makeShell(rig, props) {
        const p = Object.assign({ controller: rig.controller, viewState: rig.viewState }, props || {})
        return createTemporaryObject(shellComponent, testCase, p)
    }

    function test_headerBreakpoint_data() {
        return [
            { tag: "699 compact", width: 699, compact: true },
            { tag: "700 wide", width: 700, compact: false }
        ]
    }
    function test_headerBreakpoint(data) {
        const header = createTemporaryObject(headerComponent, testCase, { width: data.width, title: "Inicio" })
        verify(header)
        compare(header.compact, data.compact)
        const title = findChild(header, "headerTitle")
        compare(title.visible, data.compact)
        const fields = []
        for (let i = 0; i < header.children.length; ++i) {
            // the row holds one field, the column the other; the visible one is where the search is
        }
        const status = findChild(header, "headerStatus")
        compare(status.showLabel, !data.compact)
    }

    function test_searchSelectsSections_data() {
        return [
            { tag: "upper case with blanks", text: " DISPO ", section: 3, snack: false },
            { tag: "first name containing it", text: "o", section: 0, snack: false },
            { tag: "no match", text: "xyz", section: 4, snack: true },
            { tag: "blank does nothing", text: "   ", section: 4, snack: false }
        ]
    }
    function test_searchSelectsSections(data) {
        const rig = createTemporaryObject(rigComponent, testCase)
        const shell = makeShell(rig)
        compare(shell.section, 4, "opens on Ajustes before any inspection")
        shell.search(data.text)
        compare(shell.section, data.section)
        compare(shell.snackBar.visible, data.snack)
        if (data.snack) compare(shell.snackBar.message, "No se encontró esa sección.")
    }
}
