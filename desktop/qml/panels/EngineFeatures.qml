import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato
import "EngineExtensions.js" as EngineExtensions

// What the installed engine says it can do, from its last inspection.
SectionCard {
    id: card

    property var controller: MainApp.controller
    readonly property var chips: EngineExtensions.featureChips(controller ? controller.capabilities : [])

    title: "Funciones y ajustes adicionales"
    subtitle: "Funciones admitidas por el motor instalado"

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        StyledText {
            objectName: "engineVersion"
            text: "Versión del motor: " + (card.controller ? card.controller.version : "—")
        }
        Flow {
            objectName: "featureChips"
            Layout.fillWidth: true
            visible: card.chips.length > 0
            spacing: 8
            Repeater {
                model: card.chips
                delegate: Rectangle {
                    required property string modelData
                    objectName: "featureChip"
                    readonly property string text: modelData
                    implicitWidth: chipText.implicitWidth + 24
                    implicitHeight: 32
                    radius: 10
                    color: UiPalette.surfaceInset
                    border.width: 1
                    border.color: UiPalette.border
                    StyledText {
                        id: chipText
                        anchors.centerIn: parent
                        textStyle: "label"
                        text: modelData
                    }
                }
            }
        }
        StyledText {
            objectName: "featuresNone"
            Layout.fillWidth: true
            visible: card.chips.length === 0
            text: "No se han recibido capacidades adicionales del motor."
        }
        StyledText {
            Layout.fillWidth: true
            text: "Los ajustes adicionales aparecerán cuando el motor instalado los admita."
        }
    }
}
