import QtQuick
import QtTest
import Lirato

// The design kit: what its components show for the parameters that change their look.
TestCase {
    id: testCase
    name: "Kit"
    when: windowShown
    visible: true
    width: 400
    height: 400

    Component { id: iconControl; UiIconControl { } }
    Component { id: indicator; StatusIndicator { } }
    Component { id: sectionCard; SectionCard { width: 300 } }
    Component { id: mark; MorvantaMark { } }
    Component { id: iconPainter; IconPainter { width: 48; height: 48; color: "#FF0000" } }
    Component { id: slider; UiSlider { width: 300; from: 0; to: 100 } }
    Component {
        id: comboBox
        UiComboBox {
            width: 300
            textRole: "text"
            model: [{ text: "Estéreo" }, { text: "Mono" }, { text: "Otro" }]
        }
    }
    Component { id: focusable; UiButton { text: "Guardar" } }
    Probe { id: probe }

    function test_iconControlWithoutAction_data() {
        return [
            { tag: "plain", circular: false, selected: false },
            { tag: "circular", circular: true, selected: false },
            { tag: "selected", circular: false, selected: true }
        ]
    }
    function test_iconControlWithoutAction(data) {
        const control = createTemporaryObject(iconControl, testCase,
            { icon: "play", tooltip: "Reproducir", circular: data.circular, selected: data.selected })
        verify(!control.enabled)
        compare(findChild(control, "controlIcon").opacity, 0.38)
        verify(!control.raised, "a disabled control casts no shadow")
        compare(control.Accessible.name, "Reproducir", "the tooltip still names it")
    }

    function test_iconControlActivation() {
        let runs = 0
        const control = createTemporaryObject(iconControl, testCase,
            { icon: "play", tooltip: "Reproducir", circular: true, action: function () { runs++ } })
        verify(control.enabled)
        verify(control.raised)
        compare(findChild(control, "controlIcon").opacity, 1)
        mouseClick(control)
        control.forceActiveFocus()
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(runs, 3)
    }

    function test_statusIndicator_data() {
        return [
            { tag: "operational, label shown", status: UiStatus.operational, showLabel: true },
            { tag: "inactive, label hidden", status: UiStatus.inactive, showLabel: false }
        ]
    }
    function test_statusIndicator(data) {
        const item = createTemporaryObject(indicator, testCase,
            { label: "Conectado", status: data.status, showLabel: data.showLabel })
        compare(findChild(item, "statusDot").color,
                data.status === UiStatus.operational ? UiPalette.success : UiPalette.textMuted)
        compare(findChild(item, "statusLabel").visible, data.showLabel)
        compare(item.Accessible.name, "Conectado", "the label is the accessible name either way")
    }

    // At its own width a label is one line, the shortest included; with less room it breaks
    // between words only.
    function test_statusIndicatorLabelsKeepTheirLine_data() {
        return [{ tag: "Error", label: "Error" }, { tag: "Por configurar", label: "Por configurar" },
                { tag: "Sin salida de audio", label: "Sin salida de audio" }]
    }
    function test_statusIndicatorLabelsKeepTheirLine(data) {
        const item = createTemporaryObject(indicator, testCase, { label: data.label, status: UiStatus.error })
        const text = findChild(item, "statusLabel")
        compare(item.width, item.implicitWidth)
        compare(text.lineCount, 1)
        item.width = 40
        compare(text.lineCount, data.label.split(" ").length)
    }

    function test_sectionCardWithoutSubtitle() {
        const card = createTemporaryObject(sectionCard, testCase, { title: "Estado general" })
        compare(findChild(card, "panelTitle").text, "Estado general")
        compare(findChild(card, "panelTitle").Accessible.role, Accessible.Heading)
        verify(!findChild(card, "panelSubtitle").visible)
        card.subtitle = "Estados del motor local"
        verify(findChild(card, "panelSubtitle").visible)
    }

    function test_brandMarkBox() {
        const item = createTemporaryObject(mark, testCase, { size: 48 })
        fuzzyCompare(item.width, 48 * 1040 / 1100, 0.001)
        compare(item.height, 48)
        compare(item.Accessible.name, "Morvanta")
        compare(item.Accessible.role, Accessible.Graphic)
    }

    function test_paletteFollowsTheMode() {
        const roles = ["background", "surface", "surfaceRaised", "surfaceInset", "border", "text", "textMuted",
                       "accent", "onAccentColor", "success", "warning", "danger", "info"]
        for (let round = 0; round < 2; ++round) {
            const expected = MainApp.dark ? UiPalette.dark : UiPalette.light
            for (const role of roles) compare(UiPalette[role], expected[role], role)
            compare(UiDecor.panelGradient[0], MainApp.dark ? "#2B435F" : "#FFFFFF")
            MainApp.toggleTheme()
        }
    }

    function test_alphaKeepsTheColour_data() {
        return [
            { tag: "text colour", color: "#FFFFFF", opacity: 0.94 },
            { tag: "palette colour", color: UiPalette.light.accent, opacity: 0.4 }
        ]
    }
    function test_alphaKeepsTheColour(data) {
        const c = UiPalette.alpha(data.color, data.opacity)
        const base = Qt.lighter(data.color, 1.0)
        fuzzyCompare(c.r, base.r, 0.01)
        fuzzyCompare(c.g, base.g, 0.01)
        fuzzyCompare(c.b, base.b, 0.01)
        fuzzyCompare(c.a, data.opacity, 0.01)
    }

    // Arcs of the icon paths: a full disc made of two half arcs covers its centre and leaves the
    // corners empty; a half disc covers only its own side.
    function test_iconPathArcs_data() {
        return [
            { tag: "two half arcs make a disc", path: "M12 4 A8 8 0 1 0 12 20 A8 8 0 1 0 12 4 Z",
              inside: [[24, 24], [24, 12], [24, 36], [12, 24], [36, 24]], outside: [[2, 2], [46, 46]] },
            { tag: "one half arc bulges left", path: "M12 4 A8 8 0 0 0 12 20 Z",
              inside: [[18, 24]], outside: [[30, 24], [2, 2]] }
        ]
    }
    function test_iconPathArcs(data) {
        const item = createTemporaryObject(iconPainter, testCase, { path: data.path, filled: true })
        waitForRendering(item)
        const image = grabImage(item)
        for (const [x, y] of data.inside) verify(Qt.colorEqual(image.pixel(x, y), "#FF0000"), "inside " + x + "," + y)
        for (const [x, y] of data.outside) verify(!Qt.colorEqual(image.pixel(x, y), "#FF0000"), "outside " + x + "," + y)
    }

    // The filled part of a slider is the accent and the rest the border colour, in both themes, as
    // drawn; disabled, the fill keeps the accent, dimmed.
    function test_sliderColours_data() {
        return [
            { tag: "regular", slim: false },
            { tag: "slim", slim: true }
        ]
    }
    function test_sliderColours(data) {
        const item = createTemporaryObject(slider, testCase, { value: 70, slim: data.slim })
        probe.inBothThemes(testCase, function (dark) {
            compare(findChild(item, "sliderFill").color, UiPalette.accent)
            compare(findChild(item, "sliderTrack").color, UiPalette.border)
            const mismatch = probe.sliderMismatch(testCase, item)
            compare(mismatch, "", (dark ? "dark" : "light"))
        })
        item.enabled = false
        compare(findChild(item, "sliderFill").color, UiPalette.accent)
        verify(findChild(item, "sliderFill").opacity < 1)
        compare(findChild(item, "sliderHandle").color, UiPalette.textMuted)
    }

    // A drop-down and its list take every colour from the palette, in both themes.
    function test_comboBoxColours() {
        const box = createTemporaryObject(comboBox, testCase, { currentIndex: 1 })
        probe.inBothThemes(testCase, function (dark) {
            const theme = dark ? "dark" : "light"
            compare(findChild(box, "comboBackground").color, UiPalette.surfaceInset, theme)
            compare(findChild(box, "comboBackground").border.color, UiPalette.border, theme)
            compare(findChild(box, "comboText").color, UiPalette.text, theme)
            compare(findChild(box, "comboText").text, "Mono")
            compare(probe.pixelMismatch(testCase, box, 4, box.height / 2, UiPalette.surfaceInset), "", theme)

            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            compare(box.popup.background.color, UiPalette.surface, theme)
            compare(box.popup.background.border.color, UiPalette.border, theme)
            const list = box.popup.contentItem
            tryVerify(() => list.count === 3)
            const options = []
            for (let i = 0; i < 3; ++i) options.push(findChild(list, "option:" + i))
            compare(findChild(options[0], "optionText").color, UiPalette.text, theme)
            compare(findChild(options[1], "optionText").color, UiPalette.accent, theme + ": the current entry")
            // The entry under the keyboard is raised.
            keyClick(Qt.Key_Down)
            compare(box.highlightedIndex, 2)
            compare(findChild(options[2], "optionBackground").color, UiPalette.surfaceRaised, theme)
            keyClick(Qt.Key_Escape)
            tryCompare(box.popup, "visible", false)
            compare(box.currentIndex, 1, "closing without a choice keeps the current entry")
        })
    }

    // The focus ring: the accent, around the control, only while it has the keyboard's focus.
    function test_focusRing() {
        const button = createTemporaryObject(focusable, testCase)
        const ring = findChild(button, "focusRing")
        verify(!ring.visible)
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(ring.visible)
        compare(ring.border.color, UiPalette.accent)
        compare(ring.border.width, 2)
        verify(ring.width > button.width && ring.height > button.height)
        button.focus = false
        verify(!ring.visible)
        // A click gives a button the focus without a ring.
        mouseClick(button)
        verify(button.activeFocus)
        verify(!ring.visible)
    }
}
