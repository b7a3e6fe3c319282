import QtQuick
import QtQuick.Layouts
import Lirato

// The root screen: the shell over the app's controller and view state, with the "Ajustes" column
// (configuration, engine features, activity). The engine's first inspection is started by the
// program entry when the window exists.
LiratoShell {
    id: dashboard
    controller: MainApp.controller
    viewState: MainApp.viewState
    settingsContent: Component {
        ColumnLayout {
            spacing: 0
            PanelSlot {
                objectName: "configurationSlot"
                Layout.fillWidth: true
                panel: "ConfigurationView"
                values: ({ controller: dashboard.controller, viewState: dashboard.viewState })
            }
            Item { implicitHeight: 24 }
            PanelSlot {
                objectName: "unattendedSlot"
                Layout.fillWidth: true
                panel: "UnattendedCard"
                values: ({ unattended: MainApp.unattended })
            }
            Item { implicitHeight: 24 }
            PanelSlot {
                objectName: "featuresSlot"
                Layout.fillWidth: true
                panel: "EngineExtensionsView"
                values: ({ controller: dashboard.controller })
            }
            PanelSlot {
                objectName: "activitySlot"
                Layout.fillWidth: true
                panel: "ActivityView"
                values: ({ controller: dashboard.controller })
            }
        }
    }
}
