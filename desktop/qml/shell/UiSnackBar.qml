import QtQuick
import Lirato

// A transient message at the bottom of the window, shown for 4 seconds.
Rectangle {
    id: snack
    property string message: ""
    function show(text) {
        message = text
        visible = true
        hideTimer.restart()
    }
    objectName: "snackBar"
    visible: false
    z: 100
    radius: 10
    color: UiPalette.isDark ? "#E8EEF5" : "#1D3047"
    width: Math.min(parent ? parent.width - 32 : 400, messageText.implicitWidth + 48)
    height: messageText.implicitHeight + 28
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    Text {
        id: messageText
        anchors.centerIn: parent
        width: Math.min(implicitWidth, snack.width - 48)
        text: snack.message
        wrapMode: Text.Wrap
        font: UiText.body
        color: UiPalette.isDark ? "#101C2C" : "#FFFFFF"
    }
    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: snack.visible = false
    }
}
