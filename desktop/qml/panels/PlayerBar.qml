import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato
import "PanelFormat.js" as PanelFormat

// The strip at the bottom of the window: what the selected zone plays, its transport, its volume
// and its position. It shows the engine's last report and sends requests through the view state,
// whose rules decide what is allowed.
Rectangle {
    id: bar

    // The view state (zones, selection, playback rules) and the controller (running, fresh).
    property var viewState: MainApp.viewState
    property var controller: MainApp.controller

    readonly property var zone: viewState ? viewState.selected : null
    readonly property bool hasZones: viewState ? viewState.hasSelection : false
    readonly property var track: zone && zone.hasTrack ? zone.track : null
    readonly property string trackTitle: track ? track.title : "Sin canción reportada"
    readonly property string trackArtist: track ? track.artist : ""
    readonly property color trackAccent: track ? track.accent : "#BDCEDE"
    readonly property int duration: track ? track.durationSeconds : 0
    readonly property real elapsed: zone ? zone.elapsed : 0
    readonly property bool reportsPosition: zone ? zone.positionMs !== undefined : false
    readonly property real volume: zone ? zone.volume : 0
    readonly property bool live: zone ? zone.active : false
    readonly property bool liveReport: controller ? controller.running && controller.fresh : false

    readonly property string statusText: {
        if (!hasZones) return "Sin zona seleccionada";
        if (liveReport) return zone && zone.stateLabel !== undefined ? zone.stateLabel : "No reportado";
        return "Sin actualización";
    }
    // The action that the play/pause button sends, and its tooltip.
    readonly property string toggleAction: live ? "pause" : (zone && zone.state === "paused" ? "resume" : "play")
    readonly property string toggleTooltip: live ? "Pausar" : (toggleAction === "resume" ? "Reanudar" : "Reproducir")
    readonly property string captionText: viewState && (viewState.playbackPending || viewState.volumePending)
                                          ? "Esperando confirmación del motor…"
                                          : "Reproducción y volumen por zona desde Desktop · Asignaciones desde el servidor."
    readonly property string elapsedText: reportsPosition ? PanelFormat.time(elapsed) : "—"
    readonly property string durationText: duration > 0 ? PanelFormat.time(duration) : "—"
    readonly property real progressMax: duration >= 1 ? duration : 1
    readonly property real progressValue: duration > 0 ? Math.min(Math.max(elapsed, 0), duration) : 0
    readonly property string progressAccessible: duration < 1
        ? "Posición reportada; duración no disponible"
        : "Posición reportada: " + PanelFormat.time(progressValue) + " de " + PanelFormat.time(duration)

    // canPlayback is a call, not a property: bindings that use it are tied to the view state's
    // change signal through this counter.
    property int revision: 0
    Connections {
        target: bar.viewState
        function onChanged() { bar.revision += 1 }
    }
    function can(action) {
        return revision >= 0 && viewState ? viewState.canPlayback(action) : false;
    }

    implicitHeight: column.implicitHeight + 32
    color: "transparent"
    Shadows {
        anchors.fill: parent
        radius: 0
        shadows: UiDecor.cardShadow
    }
    GradientBox {
        anchors.fill: parent
        colors: UiDecor.panelGradient
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: UiPalette.border
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 8

        // Top area: one row when wide; metadata and transport over a centred volume when medium;
        // everything stacked when narrow. The width that decides is the one inside the margins. The
        // three parts flow into the columns in their order (cells given by row and column would
        // keep their first places when the width changes later).
        GridLayout {
            id: top
            objectName: "playerTop"
            Layout.fillWidth: true
            // The bar's width inside its margins (read from the bar, not from the column this
            // layout sits in, which it would otherwise resize while being laid out).
            readonly property real available: bar.width - 2 * 16
            readonly property bool wide: available >= 1000
            readonly property bool medium: available >= 600 && !wide
            columns: wide ? 3 : (medium ? 2 : 1)
            columnSpacing: wide ? 24 : 16
            rowSpacing: 8

            RowLayout {
                id: metadata
                Layout.fillWidth: true
                spacing: 16

                // The small illustrative cover, coloured by the track.
                Rectangle {
                    objectName: "playerCover"
                    width: 64
                    height: 64
                    radius: 10
                    color: UiPalette.surfaceInset
                    border.width: 1
                    border.color: bar.trackAccent
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Carátula ilustrada de muestra"
                    Rectangle {
                        anchors.centerIn: parent
                        width: 48
                        height: 48
                        radius: 24
                        color: UiPalette.surfaceRaised
                        border.width: 3
                        border.color: Qt.rgba(bar.trackAccent.r, bar.trackAccent.g, bar.trackAccent.b, 0.5)
                        Rectangle {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            radius: 6
                            color: bar.trackAccent
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    StyledText {
                        objectName: "playerTitle"
                        Layout.fillWidth: true
                        textStyle: "title"
                        text: bar.trackTitle
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    StyledText {
                        objectName: "playerSubtitle"
                        Layout.fillWidth: true
                        textStyle: "caption"
                        text: (bar.zone ? bar.zone.name : "") + " · " + bar.trackArtist
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item { implicitHeight: 4 }
                    StyledText {
                        objectName: "playerStatus"
                        textStyle: "caption"
                        text: bar.statusText
                    }
                }
            }

            Row {
                id: transport
                Layout.alignment: Qt.AlignVCenter
                spacing: 4
                UiIconControl {
                    objectName: "playerShuffle"
                    icon: "shuffle"
                    tooltip: "Aleatorio"
                    selected: bar.zone ? bar.zone.shuffle : false
                }
                UiIconControl {
                    objectName: "playerPrevious"
                    icon: "previous"
                    tooltip: "Canción anterior"
                    action: bar.can("previous") ? function() { bar.viewState.skip(-1) } : null
                }
                CircularControl {
                    objectName: "playerToggle"
                    icon: bar.live ? "pause" : "play"
                    tooltip: bar.toggleTooltip
                    selected: bar.live
                    action: bar.can(bar.toggleAction) ? function() { bar.viewState.togglePlayback() } : null
                }
                UiIconControl {
                    objectName: "playerNext"
                    icon: "next"
                    tooltip: "Canción siguiente"
                    action: bar.can("next") ? function() { bar.viewState.skip(1) } : null
                }
                UiIconControl {
                    objectName: "playerStop"
                    icon: "stop"
                    tooltip: "Detener zona"
                    action: bar.can("stop") ? function() { bar.viewState.stopPlayback() } : null
                }
                UiIconControl {
                    objectName: "playerRepeat"
                    icon: "repeat"
                    tooltip: "Repetir"
                    selected: bar.zone ? bar.zone.repeat : false
                }
            }

            RowLayout {
                id: volumeControl
                Layout.columnSpan: top.medium ? 2 : 1
                Layout.alignment: top.wide ? Qt.AlignVCenter : Qt.AlignHCenter
                Layout.preferredWidth: top.wide ? 240 : 300
                Layout.maximumWidth: top.wide ? 240 : 300
                spacing: 8
                UiIconControl {
                    objectName: "playerMute"
                    icon: bar.volume !== 0 ? "volume" : "volume_off"
                    tooltip: bar.volume !== 0 ? "Silenciar reproductor" : "Restaurar volumen del reproductor"
                }
                UiSlider {
                    id: volumeSlider
                    objectName: "playerVolume"
                    Layout.fillWidth: true
                    from: 0
                    to: 100
                    value: bar.volume
                    enabled: bar.viewState ? bar.viewState.canSetVolume : false
                    valueLabel: PanelFormat.percent(bar.volume)
                    Accessible.name: "Volumen del reproductor: " + valueLabel
                    onMoved: bar.viewState.setVolume(bar.viewState.selectedIndex, value)
                }
                StyledText {
                    objectName: "playerVolumeText"
                    Layout.preferredWidth: 36
                    textStyle: "caption"
                    text: bar.hasZones ? PanelFormat.percent(bar.volume) : "—"
                }
            }
        }

        RowLayout {
            id: progress
            Layout.fillWidth: true
            spacing: 12
            StyledText {
                objectName: "playerElapsed"
                textStyle: "caption"
                text: bar.elapsedText
            }
            UiSlider {
                objectName: "playerProgress"
                Layout.fillWidth: true
                from: 0
                to: bar.progressMax
                value: bar.progressValue
                enabled: false
                valueLabel: PanelFormat.time(bar.elapsed)
                Accessible.name: bar.progressAccessible
            }
            StyledText {
                objectName: "playerDuration"
                textStyle: "caption"
                text: bar.durationText
            }
        }

        StyledText {
            objectName: "playerCaption"
            Layout.alignment: Qt.AlignHCenter
            textStyle: "caption"
            horizontalAlignment: Text.AlignHCenter
            text: bar.captionText
        }
    }
}
