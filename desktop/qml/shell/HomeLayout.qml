import QtQuick
import QtQuick.Layouts
import Lirato

// Inicio and Zonas: the zone map, the selected zone panel and the side column (compact output
// and status panels), arranged by the width `w` and height `h` of the content area.
Item {
    id: home
    property var viewState: null
    property var controller: null
    property real w: width
    property real h: 600
    signal configureRequested()

    // "row" from 1000, "split" from 900 (map and zone panel, devices below), "column" below.
    readonly property string mode: w >= 1000 ? "row" : w >= 900 ? "split" : "column"
    readonly property real mapMaxWidth: w < 1000 ? 1030 : Math.max(300, Math.min(1030, (h - 120) * 1672 / 941))
    // From 1360 (a 1440 window's content area is 1392) the side panels get their full widths, so
    // "Zona seleccionada" with its stepper and the zone's name stay on one line.
    readonly property real selectedWidth: mode === "row" ? (w < 1360 ? 280 : 350) : mode === "split" ? 300 : w
    readonly property real sideWidth: mode === "row" ? (w < 1360 ? 240 : 270) : w

    implicitHeight: arrangement.item ? arrangement.item.implicitHeight : 0

    // The panels, fed the same way in every arrangement.
    component Map: PanelSlot {
        panel: "ZoneMap"
        values: ({ viewState: home.viewState, controller: home.controller, maxWidth: home.mapMaxWidth })
    }
    component Selected: PanelSlot {
        panel: "SelectedZonePanel"
        values: ({ viewState: home.viewState, controller: home.controller })
    }
    component Side: ColumnLayout {
        spacing: 16
        PanelSlot {
            Layout.fillWidth: true
            panel: "AudioOutputPanel"
            values: ({ viewState: home.viewState, controller: home.controller, compact: true })
            onConfigureRequested: home.configureRequested()
        }
        StatusSlot {
            Layout.fillWidth: true
            viewState: home.viewState
            controller: home.controller
            compact: true
        }
    }

    // Only the arrangement in use exists: panels in a hidden arrangement would still be laid out
    // at no width, and their sizes would go round between the two until the layouts give up.
    Loader {
        id: arrangement
        width: home.width
        sourceComponent: home.mode === "row" ? rowArrangement : home.mode === "split" ? splitArrangement
                                                                                       : columnArrangement
    }

    Component {
        id: rowArrangement
        RowLayout {
            objectName: "homeRow"
            width: home.width
            spacing: 16
            // Every width here comes from the window, none from what a panel holds: a panel's
            // natural width follows the width it was last given, and the columns would end up
            // wherever the way to this size left them.
            Map {
                Layout.fillWidth: true
                Layout.preferredWidth: home.mapMaxWidth
                Layout.maximumWidth: home.mapMaxWidth
                Layout.alignment: Qt.AlignTop
            }
            Selected {
                objectName: "selectedSlot"
                Layout.preferredWidth: home.selectedWidth
                Layout.minimumWidth: home.selectedWidth
                Layout.alignment: Qt.AlignTop
            }
            Side {
                objectName: "sideColumn"
                Layout.fillWidth: true
                Layout.preferredWidth: home.sideWidth
                Layout.minimumWidth: home.sideWidth
                Layout.alignment: Qt.AlignTop
            }
        }
    }
    Component {
        id: splitArrangement
        ColumnLayout {
            objectName: "homeSplit"
            width: home.width
            spacing: 16
            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                Map { Layout.fillWidth: true; Layout.alignment: Qt.AlignTop }
                Selected { Layout.preferredWidth: 300; Layout.alignment: Qt.AlignTop }
            }
            DevicesLayout {
                Layout.fillWidth: true
                w: home.w
                viewState: home.viewState
                controller: home.controller
                onConfigureRequested: home.configureRequested()
            }
        }
    }
    Component {
        id: columnArrangement
        ColumnLayout {
            objectName: "homeColumn"
            width: home.width
            spacing: 16
            Map { Layout.fillWidth: true }
            Selected { Layout.fillWidth: true }
            Side { Layout.fillWidth: true }
        }
    }
}
