import QtQuick
import QtTest
import Lirato
import LiratoTest

TestCase {
    id: test
    name: "AudioOutputPanel"
    when: windowShown
    // Shown, so that clicks and keys reach the panels.
    visible: true
    width: 600
    height: 900

    Component { id: rigComponent; EngineRig {} }
    Component { id: panelComponent; AudioOutputPanel {} }

    function setUp(info) {
        const rig = createTemporaryObject(rigComponent, test);
        if (info) {
            rig.setInfo(info);
            rig.controller.refresh();
            tryVerify(() => rig.controller.configured && !rig.controller.busy, 5000);
        }
        const panel = createTemporaryObject(panelComponent, test, { width: 400, viewState: rig.viewState });
        return panel;
    }
    function detail(panel, label) {
        return findChild(panel, "outputDetail:" + label).value;
    }

    function test_rows_data() {
        return [
            { tag: "not configured", info: null,
              name: "Sin salida configurada", kind: "No configurado", driver: "No reportado",
              rate: "No reportada", buffer: "No reportado", mode: "No configurado" },
            { tag: "system output",
              info: { protocol: 1, configured: true,
                      settings: { server: "https://musica.example.com", backend: "oto", mode: "mono" } },
              name: "Salida del sistema", kind: "Oto", driver: "Audio del sistema (Oto)",
              rate: "No reportada", buffer: "No reportado", mode: "Mono · mezcla ambos canales" },
            { tag: "asio",
              info: { protocol: 1, configured: true,
                      settings: { server: "https://musica.example.com", backend: "asio", mode: "stereo",
                                  asio_driver: "Focusrite USB ASIO", sample_rate: 48000, buffer_size: 256 } },
              name: "Focusrite USB ASIO", kind: "ASIO", driver: "Focusrite USB ASIO",
              rate: "48000 Hz", buffer: "256 frames", mode: "Estéreo · conserva izquierda y derecha" }
        ];
    }
    function test_rows(data) {
        const panel = setUp(data.info);
        compare(findChild(panel, "outputName").text, data.name);
        compare(findChild(panel, "outputKind").text, data.kind);
        compare(detail(panel, "Driver configurado"), data.driver);
        compare(detail(panel, "Frecuencia"), data.rate);
        compare(detail(panel, "Buffer"), data.buffer);
        compare(detail(panel, "Modo configurado"), data.mode);
    }

    SignalSpy { id: configureSpy; signalName: "configureRequested" }

    function test_configure_and_missing_picture() {
        const panel = setUp(null);
        configureSpy.target = panel;
        configureSpy.clear();
        const button = findChild(panel, "configureOutput");
        verify(button.enabled);
        mouseClick(button);
        compare(configureSpy.count, 1);

        tryCompare(findChild(panel, "outputImage"), "status", Image.Ready, 5000);
        verify(!findChild(panel, "outputImageMissing").visible);
        panel.imageSource = "qrc:/Lirato/assets/images/missing.png";
        tryVerify(() => findChild(panel, "outputImageMissing").visible, 5000);
        compare(findChild(panel, "outputImageMissing").text, "Imagen del dispositivo no disponible");
        compare(findChild(panel, "outputName").text, "Sin salida configurada");
    }
}
