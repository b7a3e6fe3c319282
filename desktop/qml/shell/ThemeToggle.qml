import QtQuick
import Lirato

// The header's theme switch: a moon while the light theme shows, a sun while the dark one does.
// When the choice cannot be remembered the theme stays switched and `saveFailed` carries the text.
UiIconControl {
    id: toggle
    signal saveFailed(string message)
    objectName: "themeToggle"
    icon: UiPalette.isDark ? "sun" : "moon"
    tooltip: UiPalette.isDark ? "Cambiar a tema claro" : "Cambiar a tema oscuro"
    action: function () { MainApp.toggleTheme() }

    Connections {
        target: MainApp
        function onThemeSaveFailed(message) { toggle.saveFailed(message) }
    }
}
