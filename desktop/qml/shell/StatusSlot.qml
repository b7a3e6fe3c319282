import QtQuick
import Lirato

// The engine status panel with the values the shell always gives it.
PanelSlot {
    id: status
    property var viewState: null
    property var controller: null
    property bool compact: false
    // Where the note of a waiting automatic restart comes from.
    property var unattended: MainApp.unattended
    panel: "EngineStatusPanel"
    values: ({
        compact: status.compact,
        // On in every state but at rest: a waiting automatic restart counts as on.
        running: !!status.controller && status.controller.lifecycle !== EngineLifecycle.Stopped
                 && status.controller.lifecycle !== EngineLifecycle.Unconfigured,
        statusLabel: status.controller ? status.controller.statusLabel : "",
        toggleAction: status.viewState && status.viewState.canToggleEngine
            ? function () { status.viewState.toggleEngine() } : null,
        activeZones: status.viewState ? status.viewState.activeZones : 0,
        totalZones: status.viewState ? status.viewState.zones.length : 0,
        restartNote: status.unattended ? status.unattended.restartNote : "",
        bufferNote: status.controller ? status.controller.bufferNote : "",
        // What a technician must know, in words: a start-up refusal, a full disk, a wrong clock.
        notices: (status.unattended && status.unattended.refusalNote ? [status.unattended.refusalNote] : [])
                 .concat(status.controller && status.controller.notices !== undefined
                         ? status.controller.notices : []),
        // With automatic restarts on, the supervisor is already curing it.
        outputFailure: status.viewState && status.viewState.outputFailure !== undefined
                       && !(status.unattended && status.unattended.restartEngine)
                       && status.controller && status.controller.running
            ? status.viewState.outputFailure : ""
    })
}
