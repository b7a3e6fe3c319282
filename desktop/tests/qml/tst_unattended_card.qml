import QtQuick
import QtTest
import Lirato
import LiratoTest

TestCase {
    id: test
    name: "UnattendedCard"
    when: windowShown
    visible: true
    width: 700
    height: 900

    Component { id: rigComponent; EngineRig {} }
    Component { id: cardComponent; UnattendedCard {} }
    Component { id: statusComponent; StatusSlot {} }

    function make() {
        const rig = createTemporaryObject(rigComponent, test);
        const card = createTemporaryObject(cardComponent, test, { unattended: rig.unattended, width: 640 });
        return { rig: rig, card: card };
    }

    function toggle(card, name) {
        const control = findChild(card, name + "Switch");
        verify(control !== null, name);
        mouseClick(control);
        return control;
    }

    function test_switches_start_off_and_are_stored_data() {
        return [
            { tag: "engine on open", name: "unattendedStartEngine", key: "start_engine_on_open", prop: "startEngineOnOpen" },
            { tag: "restart", name: "unattendedRestart", key: "restart_engine", prop: "restartEngine" },
            { tag: "resume", name: "unattendedResume", key: "resume_zones", prop: "resumeZones" }
        ];
    }
    function test_switches_start_off_and_are_stored(data) {
        const t = make();
        compare(t.card.title, "Funcionamiento sin supervisión");
        for (const name of ["unattendedStartWithSystem", "unattendedStartEngine", "unattendedRestart", "unattendedResume"])
            verify(!findChild(t.card, name + "Switch").checked, name);
        compare(t.rig.storedSwitches(), ({}));

        const control = toggle(t.card, data.name);
        verify(control.checked);
        verify(t.rig.unattended[data.prop]);
        compare(t.rig.storedSwitches()[data.key], true);
        toggle(t.card, data.name);
        verify(!control.checked);
        compare(t.rig.storedSwitches()[data.key], false);
    }

    // Each switch takes a click anywhere on its body (its track and knob, not only a strip at its
    // left edge) and lies inside the card.
    function test_switch_body_takes_the_click() {
        const t = make();
        waitForRendering(t.card);
        for (const name of ["unattendedStartWithSystem", "unattendedStartEngine", "unattendedRestart", "unattendedResume"]) {
            const control = findChild(t.card, name + "Switch");
            verify(control.width >= control.indicator.width, name + " as wide as its track");
            const right = control.mapToItem(t.card, control.width, 0).x;
            verify(right <= t.card.width, name + " inside the card");
            const track = control.indicator;
            // The centre of the switch, then the far end of its track (where the knob sits when on).
            mouseClick(control, control.width / 2, control.height / 2);
            verify(control.checked, name + " on from its centre");
            const end = track.mapToItem(control, track.width - 6, track.height / 2);
            mouseClick(control, end.x, end.y);
            verify(!control.checked, name + " off from the end of its track");
        }
    }

    function test_start_with_system() {
        const t = make();
        const control = toggle(t.card, "unattendedStartWithSystem");
        verify(control.checked);
        verify(t.rig.unattended.startWithSystem);
        // An entry the system refuses to remove: the switch shows what is really there, and why.
        t.rig.autostartFails = true;
        toggle(t.card, "unattendedStartWithSystem");
        verify(control.checked);
        const message = findChild(t.card, "unattendedMessage");
        verify(message.visible);
        compare(message.text, "No se pudo cambiar el inicio automático: Acceso denegado.");
        t.rig.autostartFails = false;
        toggle(t.card, "unattendedStartWithSystem");
        verify(!control.checked);
        verify(!message.visible);
    }

    // While an automatic restart waits, the status panel says when, and its stop cancels the wait.
    function test_waiting_restart_in_status_panel() {
        const t = make();
        t.rig.unattended.setRestartEngine(true);
        t.rig.bringUp([{ zone_id: "z1", state: "playing", volume: 40 }]);
        t.rig.push({ type: "exit", code: 1 });
        compare(t.rig.starts, 2);  // the first end: started again at once
        t.rig.push({ type: "exit", code: 1 });
        compare(t.rig.starts, 2);
        const slot = createTemporaryObject(statusComponent, test, {
            viewState: t.rig.viewState, controller: t.rig.controller, unattended: t.rig.unattended, width: 400 });
        const note = findChild(slot, "statusRestartNote");
        verify(note.visible);
        compare(note.text, "Reinicio automático en 2 s");
        const button = findChild(slot, "statusToggleButton");
        compare(button.text, "Detener motor real");
        mouseClick(button);
        verify(!t.rig.controller.restartPending);
        verify(!note.visible);
        t.rig.fireRestart();
        compare(t.rig.starts, 2);
        compare(button.text, "Iniciar motor real");
    }

    // In a 1440x900 window a waiting restart shows its countdown at the top: in the header, with a
    // warning mark instead of the green one, and in the action row beside the button.
    Component {
        id: shellComponent
        LiratoShell { width: 1440; height: 900; provideBackdrop: false }
    }
    function test_waiting_restart_countdown_is_in_view() {
        const t = make();
        t.rig.unattended.setRestartEngine(true);
        t.rig.bringUp([{ zone_id: "z1", state: "playing", volume: 40 }]);
        const shell = createTemporaryObject(shellComponent, test, {
            controller: t.rig.controller, viewState: t.rig.viewState, unattended: t.rig.unattended });
        const headerStatus = findChild(shell, "headerStatus");
        compare(headerStatus.status, UiStatus.operational);
        t.rig.push({ type: "exit", code: 1 });
        t.rig.push({ type: "exit", code: 1 });
        verify(t.rig.controller.restartPending);
        compare(t.rig.controller.lifecycle, EngineLifecycle.RestartWaiting);
        compare(headerStatus.label, "Reinicio automático en 2 s");
        compare(headerStatus.status, UiStatus.waiting);
        verify(headerStatus.dotColor !== UiPalette.success);
        const countdown = findChild(shell, "restartCountdown");
        verify(countdown.visible);
        compare(countdown.label, "Reinicio automático en 2 s");
        compare(countdown.status, UiStatus.waiting);
        const bottom = countdown.mapToItem(shell, 0, countdown.height).y;
        verify(bottom > 0 && bottom <= 900, "above the fold: " + bottom);
        compare(findChild(shell, "toggleEngineButton").text, "Detener motor");
        // Cancelled: the header goes back to the engine's state.
        mouseClick(findChild(shell, "toggleEngineButton"));
        verify(!t.rig.controller.restartPending);
        compare(t.rig.controller.lifecycle, EngineLifecycle.Stopped);
        compare(headerStatus.label, "Motor detenido");
        verify(!countdown.visible);
    }

    // A zone whose output is gone: with the restart switch off the status panel says what cures
    // it; with it on the app restarts the engine itself and the panel shows no advice.
    function test_lost_output_in_status_panel() {
        const t = make();
        const lost = "el driver ASIO dejo de llamar al callback durante 1000 ms; reinicia el Engine para recuperar la salida";
        t.rig.bringUp([{ zone_id: "z1", state: "playing", volume: 40 }]);
        const slot = createTemporaryObject(statusComponent, test, {
            viewState: t.rig.viewState, controller: t.rig.controller, unattended: t.rig.unattended, width: 400 });
        const advice = findChild(slot, "statusOutputFailure");
        verify(!advice.visible);
        const failing = t.rig.statusEvent([{ zone_id: "z1", state: "error", volume: 40,
                                             error: { code: "output_failed", message: lost } }]);
        t.rig.push(failing);
        verify(advice.visible);
        // The engine's text in the app's words, its advice to restart said once, by the app.
        compare(advice.text, "Salida de audio perdida: el driver ASIO dejo de llamar al callback durante 1000 ms. "
                             + "Reinicia el motor para recuperar la salida de audio");
        compare(t.rig.stops, 0);

        t.rig.unattended.setRestartEngine(true);
        verify(!advice.visible);
        t.rig.push(failing);
        compare(t.rig.stops, 1);
    }

    // An engine whose driver refused the stored buffer runs at the driver's size; the status
    // panel says so in words while the engine reports it.
    function test_buffer_fallback_in_status_panel() {
        const t = make();
        const zones = [{ zone_id: "z1", state: "playing", volume: 40 }];
        t.rig.bringUp(zones);
        const slot = createTemporaryObject(statusComponent, test, {
            viewState: t.rig.viewState, controller: t.rig.controller, unattended: t.rig.unattended, width: 400 });
        const note = findChild(slot, "statusBufferNote");
        verify(!note.visible);
        const fellBack = t.rig.statusEvent(zones);
        fellBack.buffer_fallback = { stored: 256, used: 512 };
        t.rig.push(fellBack);
        verify(note.visible);
        compare(note.text, "El driver no admite el buffer de 256 frames; se usa el suyo (512 frames)");
        t.rig.push(t.rig.statusEvent(zones));
        verify(!note.visible);
    }

    // The logon switch says what it covers: here no system restarts a crashed app.
    function test_start_with_system_note() {
        const t = make();
        const row = findChild(t.card, "unattendedStartWithSystem");
        verify(!t.rig.unattended.restartAfterCrashSupported);
        verify(row.note.indexOf("En este sistema no hay reinicio tras un fallo de la aplicación") >= 0, row.note);
    }
}
