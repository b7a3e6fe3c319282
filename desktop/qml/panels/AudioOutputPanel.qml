import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Lirato
import "PanelFormat.js" as PanelFormat

// Where the engine sends its sound: a reference picture, the configured output with its details,
// and a way to the settings screen where the output is chosen.
SectionCard {
    id: panel

    property var viewState: MainApp.viewState
    // The settings action: the shell answers it by opening the settings screen.
    signal configureRequested()

    readonly property var outputs: viewState ? viewState.outputs : []
    // Shown when the engine is not configured and reports no output.
    readonly property var output: outputs.length > 0 ? outputs[0]
        : ({ name: "Sin salida configurada", driver: "No reportado", kind: "No configurado",
             sampleRate: undefined, bufferSize: undefined, mode: undefined })
    readonly property var details: [
        { label: "Driver configurado", value: output.driver },
        { label: "Frecuencia", value: output.sampleRate !== undefined ? output.sampleRate.toString() + " Hz" : "No reportada" },
        { label: "Buffer", value: output.bufferLabel ? output.bufferLabel : "No reportado" },
        { label: "Modo configurado", value: output.mode !== undefined ? PanelFormat.modeLabel(output.mode) : "No configurado" }
    ]
    // Where the picture comes from (tests point it elsewhere to see the fallback).
    property url imageSource: "qrc:/Lirato/assets/images/audio_interface.png"

    title: "Salida de audio"

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        Item {
            id: deviceImage
            objectName: "outputImageBox"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(0, panel.width - 2 * panel.inset) * 934 / 1683
            Image {
                id: picture
                objectName: "outputImage"
                anchors.fill: parent
                source: panel.imageSource
                fillMode: Image.PreserveAspectCrop
                visible: status === Image.Ready
                Accessible.role: Accessible.Graphic
                Accessible.name: "Ilustración de una interfaz de audio USB de ejemplo"
                // Rounded corners of radius 10, where a shader can mask them (Qt's software
                // renderer draws no shader effects: the picture keeps square corners there).
                layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                layer.effect: OpacityMask {
                    maskSource: Rectangle {
                        width: picture.width
                        height: picture.height
                        radius: 10
                    }
                }
            }
            StyledText {
                objectName: "outputImageMissing"
                anchors.centerIn: parent
                visible: picture.status === Image.Error || picture.status === Image.Null
                textStyle: "caption"
                text: "Imagen del dispositivo no disponible"
            }
        }
        Item { implicitHeight: 8 }
        StyledText {
            textStyle: "caption"
            text: "Ilustración de referencia"
        }
        Item { implicitHeight: 12 }
        StyledText {
            objectName: "outputName"
            Layout.fillWidth: true
            textStyle: "title"
            text: panel.output.name
        }
        StyledText {
            objectName: "outputKind"
            Layout.fillWidth: true
            text: panel.output.kind
        }
        Repeater {
            model: panel.details
            delegate: ColumnLayout {
                required property var modelData
                objectName: "outputDetail:" + modelData.label
                readonly property string value: modelData.value
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 4
                StyledText {
                    textStyle: "caption"
                    text: modelData.label
                }
                StyledText {
                    Layout.fillWidth: true
                    text: modelData.value
                }
            }
        }
        UiButton {
            objectName: "configureOutput"
            kind: "outlined"
            iconName: "settings"
            Layout.topMargin: 8
            text: "Configurar salida"
            onClicked: panel.configureRequested()
        }
    }
}
