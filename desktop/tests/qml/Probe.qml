import QtQuick
import Lirato

// What the tests read off rendered items: colours of pixels, and a run of a check in both themes.
QtObject {
    // The same colour, give or take the renderer's rounding.
    function near(a, b) {
        const x = Qt.lighter(a, 1.0)
        const y = Qt.lighter(b, 1.0)
        return Math.abs(x.r - y.r) < 0.04 && Math.abs(x.g - y.g) < 0.04 && Math.abs(x.b - y.b) < 0.04
    }

    // The colour drawn at (x, y) of `item`, read from a grab of the whole test window (a grab of
    // the item itself is cut at its position inside its parent, not inside the window).
    function pixel(testCase, item, x, y) {
        const image = testCase.grabImage(testCase)
        const p = item.mapToItem(testCase, x, y)
        return image.pixel(Math.round(p.x), Math.round(p.y))
    }

    // The colours drawn on a kit slider's track halfway into its filled part and halfway into the
    // rest.
    function sliderPixels(testCase, slider) {
        const track = slider.background
        const y = Math.floor(track.y + track.height / 2)
        const filledX = track.x + slider.visualPosition * track.width / 2
        const restX = track.x + (1 + slider.visualPosition) * track.width / 2
        return { filled: pixel(testCase, slider, filledX, y), rest: pixel(testCase, slider, restX, y) }
    }

    // "" when `item` shows `colour` at (x, y), else what it shows. Right after a theme switch the
    // new frame may still be on its way, so it looks again for a while before it answers.
    function pixelMismatch(testCase, item, x, y, colour) {
        let drawn = null
        for (let i = 0; i < 50; ++i) {
            drawn = pixel(testCase, item, x, y)
            if (near(drawn, colour)) return ""
            testCase.wait(100)
        }
        return "drawn " + drawn + " instead of " + colour
    }

    // "" when a kit slider is drawn with its filled part in the accent and the rest in the
    // border colour of the theme in force, else what it shows.
    function sliderMismatch(testCase, slider) {
        let drawn = null
        for (let i = 0; i < 50; ++i) {
            drawn = sliderPixels(testCase, slider)
            if (near(drawn.filled, UiPalette.accent) && near(drawn.rest, UiPalette.border)) return ""
            testCase.wait(100)
        }
        return "filled " + drawn.filled + ", rest " + drawn.rest
    }

    // Runs `check` (given whether the dark theme is on) in the theme in force and in the other
    // one, and leaves the theme as it found it.
    function inBothThemes(testCase, check) {
        for (let round = 0; round < 2; ++round) {
            testCase.waitForRendering(testCase)
            check(MainApp.dark)
            MainApp.toggleTheme()
        }
        testCase.waitForRendering(testCase)
    }
}
