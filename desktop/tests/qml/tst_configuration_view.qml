import QtQuick
import QtTest
import Lirato
import LiratoTest
import "../../qml/panels/PanelFormat.js" as PanelFormat

TestCase {
    id: test
    name: "ConfigurationView"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 900
    height: 1200

    Component { id: rigComponent; EngineRig {} }
    Component { id: viewComponent; ConfigurationView {} }

    readonly property var stored: ({ server: "https://musica.example.com", backend: "oto", mode: "stereo",
                                     sample_rate: 44100, buffer_size: 512, channels: 2 })

    // A rig whose engine answers desktop-info with `info`, refreshed once.
    function setUp(info) {
        const rig = createTemporaryObject(rigComponent, test);
        rig.setInfo(info);
        rig.controller.refresh();
        tryVerify(() => !rig.controller.busy && rig.inspections === 1, 5000);
        const view = createTemporaryObject(viewComponent, test, { width: 800, controller: rig.controller });
        return { rig: rig, view: view };
    }
    function input(view, name) {
        return findChild(view, name + "Input");
    }
    function type(view, name, text) {
        const field = input(view, name);
        mouseClick(field);
        for (const c of text) keyClick(c);
    }
    function replace(view, name, text) {
        const field = input(view, name);
        field.text = text;
        field.textEdited();
    }
    function message(view, name) {
        const m = findChild(view, name + "Message");
        return m.visible ? m.text : "";
    }

    function test_first_save_then_optional_token() {
        const t = setUp({ protocol: 1, configured: false, drivers: [] });
        compare(findChild(t.view, "configToken").label, "Token del equipo");
        compare(findChild(t.view, "configTokenHint").text, "Se guardará cifrado para este usuario de Windows.");
        compare(input(t.view, "configToken").echoMode, TextInput.Password);
        mouseClick(findChild(t.view, "configTokenToggle"));
        compare(input(t.view, "configToken").echoMode, TextInput.Normal);

        type(t.view, "configServer", "https://musica.example.com");
        verify(findChild(t.view, "configDirty").visible);
        compare(findChild(t.view, "configDirty").text, "Cambios sin guardar");
        verify(t.rig.controller.dirty);
        type(t.view, "configToken", "tok-123");

        const configured = { protocol: 1, configured: true, settings: stored };
        t.rig.setInfo(configured);
        mouseClick(findChild(t.view, "configSave"));
        tryVerify(() => t.rig.configureCalls.length === 1 && !t.rig.controller.busy, 5000);
        compare(t.rig.configureCalls[0].token, "tok-123");
        compare(t.rig.configureCalls[0].settings.server, "https://musica.example.com");
        tryCompare(findChild(t.view, "configToken"), "label", "Nuevo token (opcional)", 5000);
        compare(findChild(t.view, "configTokenHint").text, "Déjalo vacío para conservar la credencial guardada.");
        compare(input(t.view, "configToken").text, "");
        verify(!findChild(t.view, "configDirty").visible);
    }

    function test_field_messages_stop_the_save_data() {
        return [
            { tag: "server with credentials", backend: "oto", server: "https://ana:x@musica.example.com",
              field: "configServer", message: "Ingresa una dirección HTTPS sin credenciales ni parámetros." },
            { tag: "plain http", backend: "oto", server: "http://musica.example.com",
              field: "configServer", message: "Ingresa una dirección HTTPS sin credenciales ni parámetros." },
            { tag: "sample rate 7999", backend: "asio", rate: "7999", field: "configSampleRate",
              message: "Rango: 8000–384000" },
            { tag: "buffer 65537", backend: "asio", buffer: "65537", field: "configBuffer", message: "Rango: 0–65536" },
            { tag: "channels 65", backend: "asio", channels: "65", field: "configChannels", message: "Rango: 0–64" },
            { tag: "no driver", backend: "asio", driver: "  ", field: "configDriver",
              message: "Selecciona o escribe el driver." }
        ];
    }
    function test_field_messages_stop_the_save(data) {
        const t = setUp({ protocol: 1, configured: true, settings: stored, drivers: [] });
        if (data.backend === "asio") mouseClick(findChild(t.view, "backend:asio"));
        replace(t.view, "configServer", data.server || "https://musica.example.com");
        replace(t.view, "configDriver", data.driver !== undefined ? data.driver : "Focusrite USB ASIO");
        replace(t.view, "configSampleRate", data.rate || "48000");
        replace(t.view, "configBuffer", data.buffer || "256");
        replace(t.view, "configChannels", data.channels || "0");
        mouseClick(findChild(t.view, "configSave"));
        compare(message(t.view, data.field), data.message);
        compare(t.rig.configureCalls.length, 0);
    }

    function test_system_output_ignores_hidden_numbers() {
        const t = setUp({ protocol: 1, configured: true, settings: stored });
        verify(!findChild(t.view, "asioSettings").visible);
        replace(t.view, "configSampleRate", "1");  // hidden, never checked
        mouseClick(findChild(t.view, "configSave"));
        tryVerify(() => t.rig.configureCalls.length === 1, 5000);
        const sent = t.rig.configureCalls[0].settings;
        compare(sent.backend, "oto");
        compare(sent.buffer_size, 512);
        compare(sent.channels, 2);
    }

    // 0 asks the driver for its own size: the form says so and sends it as it is.
    function test_asio_buffer_zero_is_the_drivers_own() {
        const t = setUp({ protocol: 1, configured: true, settings: stored, drivers: [] });
        mouseClick(findChild(t.view, "backend:asio"));
        compare(findChild(t.view, "configBufferHint").text, "0 = Automático (el del driver)");
        replace(t.view, "configDriver", "Focusrite USB ASIO");
        replace(t.view, "configBuffer", "0");
        mouseClick(findChild(t.view, "configSave"));
        compare(message(t.view, "configBuffer"), "");
        tryVerify(() => t.rig.configureCalls.length === 1, 5000);
        compare(t.rig.configureCalls[0].settings.buffer_size, 0);
    }

    function test_asio_drivers_and_chips() {
        const t = setUp({ protocol: 1, configured: true, settings: stored, drivers: ["Focusrite USB ASIO", "ASIO4ALL v2"],
                          driver_error: "" });
        mouseClick(findChild(t.view, "backend:asio"));
        verify(findChild(t.view, "asioSettings").visible);
        verify(!findChild(t.view, "configNoDrivers").visible);
        compare(findChild(t.view, "backendExplanation").text,
                "Cada zona usa los canales asignados en Laravel. El driver debe estar instalado y admitir la frecuencia y el buffer seleccionados.");
        mouseClick(findChild(t.view, "driverChip:1"));
        compare(input(t.view, "configDriver").text, "ASIO4ALL v2");
        verify(t.rig.controller.dirty);

        const none = setUp({ protocol: 1, configured: true, settings: stored, drivers: [] });
        mouseClick(findChild(none.view, "backend:asio"));
        compare(findChild(none.view, "configNoDrivers").text,
                "No se detectaron drivers ASIO x64. Instala el driver y pulsa Actualizar.");
    }

    function test_refresh_discards_edits() {
        const t = setUp({ protocol: 1, configured: true, settings: stored });
        compare(input(t.view, "configServer").text, "https://musica.example.com");
        type(t.view, "configServer", "/x");
        verify(t.rig.controller.dirty);
        t.rig.controller.refresh();
        tryVerify(() => t.rig.inspections === 2 && !t.rig.controller.busy, 5000);
        verify(!t.rig.controller.dirty);
        compare(input(t.view, "configServer").text, "https://musica.example.com");
    }

    function test_locked_while_running() {
        const t = setUp({ protocol: 1, configured: true, settings: stored });
        verify(!findChild(t.view, "configLockedLine").visible);
        t.rig.bringUp([], []);
        tryVerify(() => t.rig.controller.running, 5000);
        compare(findChild(t.view, "configLockedLine").text, "Detén el motor antes de cambiar la configuración.");
        verify(findChild(t.view, "configLockedLine").visible);
        const cards = findChild(t.view, "configCards");
        compare(cards.opacity, 0.6);
        verify(!cards.enabled);
        verify(!findChild(t.view, "configSave").enabled);
    }

    // A save that stops on field messages gives the focus to the first field with one, and a new
    // save starts without the error line of the last (the missing first token here).
    function test_failed_save_focuses_the_first_field_and_clears_the_old_error() {
        const t = setUp({ protocol: 1, configured: false, drivers: [] });
        replace(t.view, "configServer", "https://musica.example.com");
        mouseClick(findChild(t.view, "configSave"));
        compare(t.rig.controller.error, "Ingresa el token del equipo generado en Laravel.");
        verify(input(t.view, "configToken").activeFocus, "the token field takes the focus");

        mouseClick(findChild(t.view, "backend:asio"));
        replace(t.view, "configDriver", "Focusrite USB ASIO");
        replace(t.view, "configBuffer", "65537");
        replace(t.view, "configChannels", "65");
        mouseClick(findChild(t.view, "configSave"));
        compare(t.rig.controller.error, "");
        compare(message(t.view, "configBuffer"), "Rango: 0–65536");
        compare(message(t.view, "configChannels"), "Rango: 0–64");
        verify(input(t.view, "configBuffer").activeFocus, "the first field with a message has the focus");
        compare(t.rig.configureCalls.length, 0);
    }

    // The mode drop-down names the modes as the output panel shows them.
    function test_mode_labels() {
        const t = setUp({ protocol: 1, configured: true, settings: stored });
        const mode = findChild(t.view, "configMode");
        compare(mode.displayText, "Estéreo · conserva izquierda y derecha");
        compare(PanelFormat.modeLabel("mono"), "Mono · mezcla ambos canales");
        compare(PanelFormat.modeLabel("stereo"), mode.displayText);
    }
}
