import QtQuick
import QtQuick.Layouts
import Lirato
import "EngineExtensions.js" as EngineExtensions

// One card per registered settings extension, in registry order, each followed by a gap of 24.
// Further engine-specific cards are added to the registry, not to the shell.
ColumnLayout {
    id: view

    property var controller: MainApp.controller

    spacing: 0

    Repeater {
        model: EngineExtensions.engineSettingsExtensions
        delegate: ColumnLayout {
            required property var modelData
            objectName: modelData.id
            Layout.fillWidth: true
            spacing: 0
            Loader {
                Layout.fillWidth: true
                source: Qt.resolvedUrl(modelData.card)
                onLoaded: item.controller = Qt.binding(() => view.controller)
            }
            Item { implicitHeight: 24 }
        }
    }
}
