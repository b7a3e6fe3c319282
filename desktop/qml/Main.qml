import QtQuick
import QtQuick.Controls
import Lirato

// The application window: title, the theme in force (changes fade over 200 ms) and the root
// screen. Closing the window first stops the engine; if that fails the window stays open.
ApplicationWindow {
    id: window
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: MainApp.title
    color: UiPalette.background
    Behavior on color { ColorAnimation { duration: UiTheme.themeAnimationMs } }

    onClosing: (close) => {
        if (MainApp.exitAllowed()) return
        close.accepted = false
        MainApp.requestExit()
    }
    Connections {
        target: MainApp
        function onExitReady() { window.close() }
    }

    EngineDashboard {
        objectName: "dashboard"
        anchors.fill: parent
    }
}
