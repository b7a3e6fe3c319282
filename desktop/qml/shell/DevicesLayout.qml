import QtQuick
import QtQuick.Layouts
import Lirato

// Dispositivos: the full output panel and the full status panel, side by side with equal widths
// from a width of 900, stacked below it.
Item {
    id: devices
    property var viewState: null
    property var controller: null
    property real w: width
    readonly property bool sideBySide: w >= 900
    signal configureRequested()

    implicitHeight: grid.implicitHeight

    GridLayout {
        id: grid
        objectName: "devicesGrid"
        width: devices.width
        columns: devices.sideBySide ? 2 : 1
        columnSpacing: 24
        rowSpacing: 16
        PanelSlot {
            objectName: "outputSlot"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            panel: "AudioOutputPanel"
            values: ({ viewState: devices.viewState, controller: devices.controller, compact: false })
            onConfigureRequested: devices.configureRequested()
        }
        StatusSlot {
            objectName: "statusSlot"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            viewState: devices.viewState
            controller: devices.controller
        }
    }
}
