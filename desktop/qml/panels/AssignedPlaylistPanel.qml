import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato

// The songs of the playlist that the server assigned to one zone, each of which can be started in
// that zone. The catalogue and the assignments live on the server; this panel only reads what the
// engine reports and sends play requests.
SectionCard {
    id: panel

    property var viewState: MainApp.viewState
    property var controller: MainApp.controller

    readonly property var zones: viewState ? viewState.zones : []
    readonly property int index: viewState ? viewState.selectedIndex : -1
    readonly property var zone: viewState ? viewState.selected : null
    readonly property bool liveReport: controller ? controller.running && controller.fresh : false
    readonly property var songs: zone ? zone.songs : []
    // canPlayback is a call, not a property: the binding is tied to the view state's change
    // signal through this counter.
    property int revision: 0
    Connections {
        target: panel.viewState
        function onChanged() { panel.revision += 1 }
    }
    readonly property bool canPlay: revision >= 0 && viewState ? viewState.canPlayback("play") : false

    title: "Playlist asignada"

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            visible: panel.zones.length > 0
            spacing: 0

            StyledText {
                textStyle: "caption"
                text: "Zona"
            }
            UiComboBox {
                id: zoneChoice
                objectName: "playlistZone"
                Layout.fillWidth: true
                model: panel.zones.map(z => z.name)
                currentIndex: panel.index
                Accessible.name: "Zona"
                onActivated: (chosen) => {
                    if (chosen >= 0 && chosen < panel.zones.length) panel.viewState.select(chosen);
                    // The field always shows the app's selection, whatever the user picked.
                    currentIndex = Qt.binding(() => panel.index);
                }
            }
            Item { implicitHeight: 16 }
            StyledText {
                objectName: "playlistName"
                Layout.fillWidth: true
                text: panel.zone ? panel.zone.playlist : ""
            }
            StyledText {
                objectName: "playlistStale"
                Layout.fillWidth: true
                visible: !panel.liveReport
                text: "Último estado recibido · sin actualización"
            }
            StyledText {
                objectName: "playlistEmpty"
                Layout.fillWidth: true
                visible: panel.songs.length === 0
                text: "Sin canciones reportadas en la playlist asignada."
            }
            Repeater {
                objectName: "playlistRows"
                model: panel.songs.length
                delegate: RowLayout {
                    required property int index
                    readonly property string modelData: panel.songs[index] || ""
                    objectName: "songRow:" + modelData
                    Layout.fillWidth: true
                    spacing: 12
                    Icon {
                        name: "music"
                        size: 22
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        spacing: 2
                        StyledText {
                            objectName: "songTitle"
                            Layout.fillWidth: true
                            text: "Canción " + modelData
                        }
                        StyledText {
                            Layout.fillWidth: true
                            textStyle: "caption"
                            text: "Título y artista no reportados"
                        }
                    }
                    UiIconControl {
                        objectName: "playSong:" + modelData
                        icon: "play"
                        tooltip: "Reproducir canción " + modelData
                        action: panel.canPlay ? function() { panel.viewState.playSong(modelData) } : null
                    }
                }
            }
        }

        StyledText {
            objectName: "playlistNoZones"
            Layout.fillWidth: true
            visible: panel.zones.length === 0
            text: "Sin zonas recibidas del motor."
        }
        Item { implicitHeight: 12 }
        StyledText {
            Layout.fillWidth: true
            text: "Se muestran las canciones asignadas por el servidor. El catálogo y las asignaciones se administran allí."
        }
    }
}
