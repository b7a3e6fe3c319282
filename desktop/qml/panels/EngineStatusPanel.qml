import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato

// "Estado general": how many zones play, the engine's status and a start/stop action. The engine
// reports neither CPU use nor latency, so the card shows no meter for them.
SectionCard {
    id: panel

    property bool running: false
    property string statusLabel: ""
    // The toggle action (a function), or null when the engine cannot be started or stopped here.
    property var toggleAction: null
    property int activeZones: 0
    property int totalZones: 0
    // "Reinicio automático en 8 s" while an automatic restart waits, else "".
    property string restartNote: ""
    // The driver refused the stored buffer size and the engine runs at the driver's own, else "".
    property string bufferNote: ""
    // The error of a zone whose audio output is gone, while no automatic restart will cure it.
    property string outputFailure: ""
    // Texts the engine or its supervisor want a technician to read while they hold.
    property var notices: []

    readonly property bool canToggle: typeof toggleAction === "function"
    readonly property string countText: activeZones + " / " + totalZones

    title: "Estado general"
    subtitle: compact ? "" : "Estados del motor local"
    trailing: compact && canToggle ? toggleControl : null

    Component {
        id: toggleControl
        UiIconControl {
            objectName: "statusToggle"
            icon: panel.running ? "stop" : "play"
            tooltip: panel.running ? "Detener motor real" : "Iniciar motor real"
            action: function() { panel.toggleAction() }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        StyledText {
            objectName: "statusCount"
            visible: panel.compact
            text: panel.countText + " zonas activas"
        }
        RowLayout {
            visible: !panel.compact
            Layout.fillWidth: true
            StyledText {
                Layout.fillWidth: true
                textStyle: "caption"
                text: "Zonas activas"
            }
            StyledText {
                objectName: "statusCountFull"
                text: panel.countText
            }
        }
        Rectangle {
            visible: !panel.compact
            Layout.fillWidth: true
            implicitHeight: 1
            color: UiPalette.border
        }
        StatusIndicator {
            objectName: "statusIndicator"
            label: panel.statusLabel
            // A waiting restart counts as on, but nothing plays yet: not the green mark.
            status: panel.restartNote !== "" ? UiStatus.waiting
                  : panel.running ? UiStatus.operational : UiStatus.inactive
            showLabel: true
        }
        StyledText {
            objectName: "statusRestartNote"
            visible: panel.restartNote !== ""
            Layout.fillWidth: true
            textStyle: "caption"
            color: UiPalette.warning
            text: panel.restartNote
        }
        StyledText {
            objectName: "statusBufferNote"
            visible: panel.bufferNote !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textStyle: "caption"
            color: UiPalette.warning
            text: panel.bufferNote
        }
        StyledText {
            objectName: "statusOutputFailure"
            visible: panel.outputFailure !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: UiPalette.warning
            text: "Salida de audio perdida: " + panel.outputFailure + ". Reinicia el motor para recuperar la salida de audio"
        }
        Repeater {
            model: panel.notices
            StyledText {
                objectName: "statusNotice"
                required property string modelData
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: UiPalette.warning
                text: modelData
            }
        }
        UiButton {
            objectName: "statusToggleButton"
            kind: "outlined"
            iconName: panel.running ? "stop" : "play"
            visible: !panel.compact && panel.canToggle
            text: panel.running ? "Detener motor real" : "Iniciar motor real"
            onClicked: panel.toggleAction()
        }
    }
}
