import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato
import "PanelFormat.js" as PanelFormat

// The form that connects this PC to the management server and chooses the audio output. It edits
// a copy of the engine's settings plus the device token, checks the fields only on save, and saves
// through the controller. It is locked while the engine runs: the engine's configuration can only
// change while it is stopped.
ColumnLayout {
    id: view

    property var controller: MainApp.controller

    // The form's own state: the field texts live in the fields; these are the choices.
    property string backend: "oto"
    property string mode: "stereo"
    property bool showToken: false
    // The settings last copied into the form (as JSON text, to notice a new report).
    property string loaded: ""
    property bool wasDirty: false

    // The settings are locked while any engine runs, this app's or another's.
    readonly property bool engineRunning: controller ? controller.running || controller.runningElsewhere : false
    readonly property bool locked: engineRunning || (controller ? controller.busy : false)
    readonly property bool configured: controller ? controller.configured : false
    readonly property var drivers: controller ? controller.drivers : []

    spacing: 0

    // Copies the controller's settings into the form; the token field is never filled.
    function load() {
        const s = controller.settings;
        loaded = JSON.stringify(s);
        serverField.text = s.server;
        driverField.text = s.asioDriver;
        sampleRateField.text = String(s.sampleRate);
        bufferField.text = String(s.bufferSize);
        channelsField.text = String(s.channels);
        backend = s.backend;
        mode = s.mode;
        for (const f of [serverField, driverField, sampleRateField, bufferField, channelsField]) f.message = "";
    }
    // A refresh reloads the form unless the user has unsaved edits; a save or refresh that clears
    // the dirty mark reloads it too, discarding the edits.
    function follow() {
        if (!controller) return;
        const dirty = controller.dirty;
        if (!dirty && (JSON.stringify(controller.settings) !== loaded || wasDirty)) load();
        wasDirty = dirty;
    }
    function edited() {
        controller.markDirty();
    }
    function rangeMessage(text, min, max) {
        const ok = /^[0-9]+$/.test(text) && Number(text) >= min && Number(text) <= max;
        return ok ? "" : "Rango: " + min + "–" + max;
    }
    // Checks every visible field; true when none has a message.
    function validate() {
        serverField.message = controller.validateSettings({ server: serverField.text });
        const asio = backend === "asio";
        driverField.message = asio && driverField.text.trim() === "" ? "Selecciona o escribe el driver." : "";
        sampleRateField.message = asio ? rangeMessage(sampleRateField.text, 8000, 384000) : "";
        bufferField.message = asio ? rangeMessage(bufferField.text, 0, 65536) : "";
        channelsField.message = asio ? rangeMessage(channelsField.text, 0, 64) : "";
        return [serverField, driverField, sampleRateField, bufferField, channelsField].every(f => f.message === "");
    }
    function numberOr(text, fallback) {
        return /^[0-9]+$/.test(text) ? Number(text) : fallback;
    }
    function save() {
        // A new save starts afresh: an error line left by the last one goes.
        controller.clearError();
        if (!validate()) {
            // The first field with a message takes the focus, which scrolls it into view.
            const first = [serverField, driverField, sampleRateField, bufferField, channelsField]
                .find(f => f.message !== "");
            first.focusInput();
            return;
        }
        // The first save needs the device token: the engine's refusal is shown on the error line,
        // and the field to fill in takes the focus.
        if (!view.configured && tokenField.text.trim() === "") tokenField.focusInput();
        controller.saveSettings({
            server: serverField.text,
            backend: backend,
            mode: mode,
            asioDriver: driverField.text,
            sampleRate: numberOr(sampleRateField.text, 48000),
            bufferSize: numberOr(bufferField.text, 256),
            channels: numberOr(channelsField.text, 0)
        }, tokenField.text);
    }

    Component.onCompleted: {
        if (controller) load();
        wasDirty = controller ? controller.dirty : false;
    }
    Connections {
        target: view.controller
        function onSettingsChanged() { view.follow() }
        function onSaveFinished(ok) {
            if (!ok) return;
            tokenField.text = "";
            view.load();
        }
    }

    // A text field with its label above, an optional button after it and its message under it.
    component FormField: ColumnLayout {
        id: formField
        property alias text: input.text
        property string label
        property string placeholder
        property string hint: ""
        property string message: ""
        property string leadingIcon: ""
        property int echoMode: TextInput.Normal
        property int hints: Qt.ImhNone
        property bool digitsOnly: false
        property Component trailing: null
        // Inline components do not see the form's ids: edits are passed on as a signal.
        signal edited()
        // Scrolled into view as a whole (label, field and message) when its field takes the focus.
        readonly property bool focusUnit: true
        function focusInput() {
            input.forceActiveFocus(Qt.OtherFocusReason)
        }
        Layout.fillWidth: true
        spacing: 4
        StyledText {
            textStyle: "caption"
            text: formField.label
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon {
                visible: formField.leadingIcon !== ""
                name: formField.leadingIcon
                size: 20
            }
            TextField {
                id: input
                objectName: formField.objectName + "Input"
                Layout.fillWidth: true
                placeholderText: formField.placeholder
                echoMode: formField.echoMode
                inputMethodHints: formField.hints
                validator: formField.digitsOnly ? digits : null
                Accessible.name: formField.label
                onTextEdited: formField.edited()
                color: UiPalette.text
                placeholderTextColor: UiPalette.alpha(UiPalette.textMuted, 0.7)
                selectionColor: UiPalette.alpha(UiPalette.accent, 0.4)
                leftPadding: 16
                rightPadding: 16
                topPadding: 12
                bottomPadding: 12
                background: Rectangle {
                    radius: 10
                    color: UiPalette.surfaceInset
                    border.width: 1
                    border.color: formField.message !== "" ? UiPalette.danger : UiPalette.border
                    FocusRing { target: input; keyboardOnly: false; gap: -2 }
                }
                RegularExpressionValidator {
                    id: digits
                    regularExpression: /[0-9]*/
                }
            }
            Loader {
                active: formField.trailing !== null
                sourceComponent: formField.trailing
            }
        }
        StyledText {
            objectName: formField.objectName + "Hint"
            visible: formField.hint !== ""
            Layout.fillWidth: true
            textStyle: "caption"
            text: formField.hint
        }
        StyledText {
            objectName: formField.objectName + "Message"
            visible: formField.message !== ""
            Layout.fillWidth: true
            textStyle: "caption"
            color: UiPalette.danger
            text: formField.message
        }
    }
    component NumberField: FormField {
        hints: Qt.ImhDigitsOnly
        digitsOnly: true
    }

    StyledText {
        objectName: "configLockedLine"
        visible: view.engineRunning
        Layout.fillWidth: true
        Layout.bottomMargin: 16
        text: "Detén el motor antes de cambiar la configuración."
    }

    ColumnLayout {
        id: cards
        objectName: "configCards"
        Layout.fillWidth: true
        spacing: 20
        opacity: view.locked ? 0.6 : 1
        enabled: !view.locked

        SectionCard {
            Layout.fillWidth: true
            title: "Conecta tu equipo"
            subtitle: "Usa el dominio de tu servidor y el token del equipo creado en Laravel."
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 18
                FormField {
                    id: serverField
                    objectName: "configServer"
                    onEdited: view.edited()
                    label: "Servidor HTTPS"
                    leadingIcon: "link"
                    placeholder: "https://musica.mi-negocio.com"
                }
                FormField {
                    id: tokenField
                    objectName: "configToken"
                    onEdited: view.edited()
                    label: view.configured ? "Nuevo token (opcional)" : "Token del equipo"
                    hint: view.configured ? "Déjalo vacío para conservar la credencial guardada."
                                          : "Se guardará cifrado para este usuario de Windows."
                    leadingIcon: "key"
                    echoMode: view.showToken ? TextInput.Normal : TextInput.Password
                    hints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                    trailing: Component {
                        UiIconControl {
                            objectName: "configTokenToggle"
                            icon: view.showToken ? "eye_off" : "eye"
                            tooltip: "Mostrar u ocultar token"
                            action: function() { view.showToken = !view.showToken }
                        }
                    }
                }
            }
        }

        SectionCard {
            id: outputCard
            Layout.fillWidth: true
            title: "Salida de audio"
            subtitle: "Selecciona cómo se reproducirá el audio en esta PC."
            ColumnLayout {
                id: outputColumn
                Layout.fillWidth: true
                spacing: 16

                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: [
                            { value: "oto", text: "Windows · salida predeterminada", icon: "speakers" },
                            { value: "asio", text: "ASIO · canales independientes", icon: "output" }
                        ]
                        delegate: ChoiceChip {
                            required property var modelData
                            objectName: "backend:" + modelData.value
                            iconName: modelData.icon
                            checkable: true
                            checked: view.backend === modelData.value
                            text: modelData.text
                            onClicked: {
                                // Choosing the chip already selected keeps it and still marks the form.
                                view.backend = modelData.value;
                                checked = Qt.binding(() => view.backend === modelData.value);
                                view.edited();
                            }
                        }
                    }
                }
                StyledText {
                    objectName: "backendExplanation"
                    Layout.fillWidth: true
                    color: UiPalette.textMuted
                    text: view.backend === "oto"
                          ? "Todas las zonas se escuchan en la misma salida de Windows. Las rutas de Laravel deben ser compartidas: 1–2 en estéreo o 1 en mono."
                          : "Cada zona usa los canales asignados en Laravel. El driver debe estar instalado y admitir la frecuencia y el buffer seleccionados."
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    StyledText {
                        textStyle: "caption"
                        text: "Modo de reproducción"
                    }
                    UiComboBox {
                        id: modeChoice
                        objectName: "configMode"
                        Layout.fillWidth: true
                        textRole: "text"
                        valueRole: "value"
                        model: PanelFormat.modes
                        currentIndex: view.mode === "mono" ? 1 : 0
                        Accessible.name: "Modo de reproducción"
                        onActivated: (i) => {
                            view.mode = model[i].value;
                            currentIndex = Qt.binding(() => view.mode === "mono" ? 1 : 0);
                            view.edited();
                        }
                    }
                }

                ColumnLayout {
                    objectName: "asioSettings"
                    visible: view.backend === "asio"
                    Layout.fillWidth: true
                    spacing: 12
                    FormField {
                        id: driverField
                        objectName: "configDriver"
                    onEdited: view.edited()
                        label: "Nombre exacto del driver ASIO"
                        placeholder: "Dante Virtual Soundcard (x64)"
                    }
                    StyledText {
                        objectName: "configNoDrivers"
                        visible: view.drivers.length === 0
                        Layout.fillWidth: true
                        color: UiPalette.warning
                        text: "No se detectaron drivers ASIO x64. Instala el driver y pulsa Actualizar."
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        visible: view.drivers.length > 0
                        Repeater {
                            model: view.drivers
                            delegate: ChoiceChip {
                                required property string modelData
                                required property int index
                                objectName: "driverChip:" + index
                                text: modelData
                                onClicked: {
                                    driverField.text = modelData;
                                    view.edited();
                                }
                            }
                        }
                    }
                    StyledText {
                        objectName: "configDriverError"
                        visible: text !== ""
                        Layout.fillWidth: true
                        color: UiPalette.danger
                        text: view.controller ? view.controller.driverError : ""
                    }
                    GridLayout {
                        id: numbers
                        Layout.fillWidth: true
                        // One row when the card is at least 500 wide, otherwise one field per line.
                        readonly property bool oneRow: outputCard.width >= 500
                        columns: oneRow ? 3 : 1
                        columnSpacing: 16
                        rowSpacing: 12
                        NumberField {
                            id: sampleRateField
                            objectName: "configSampleRate"
                    onEdited: view.edited()
                            label: "Frecuencia (Hz)"
                            Layout.preferredWidth: numbers.oneRow ? (outputColumn.width - 32) / 3 : -1
                        }
                        NumberField {
                            id: bufferField
                            objectName: "configBuffer"
                    onEdited: view.edited()
                            label: "Buffer (frames)"
                            hint: "0 = Automático (el del driver)"
                            Layout.preferredWidth: numbers.oneRow ? (outputColumn.width - 32) / 3 : -1
                        }
                        NumberField {
                            id: channelsField
                            objectName: "configChannels"
                    onEdited: view.edited()
                            label: "Canales · 0 = auto"
                            Layout.preferredWidth: numbers.oneRow ? (outputColumn.width - 32) / 3 : -1
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.topMargin: 22
        spacing: 16
        UiButton {
            objectName: "configSave"
            kind: "filled"
            iconName: "save"
            text: "Guardar configuración"
            enabled: view.controller ? !view.engineRunning && !view.controller.busy : false
            onClicked: view.save()
        }
        StyledText {
            objectName: "configDirty"
            visible: view.controller ? view.controller.dirty : false
            color: UiPalette.warning
            text: "Cambios sin guardar"
        }
    }
}
