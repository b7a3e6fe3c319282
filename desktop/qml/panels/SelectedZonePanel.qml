import QtQuick
import QtQuick.Layouts
import Lirato
import "PanelFormat.js" as PanelFormat

// The home screen's close-up of the selected zone: stepping between zones, its name and live
// state, the volume knob and three detail rows. Everything is read from the view state.
Item {
    id: panel

    property var viewState: MainApp.viewState
    property var controller: MainApp.controller

    readonly property var zones: viewState ? viewState.zones : []
    readonly property int count: zones.length
    readonly property int index: viewState ? viewState.selectedIndex : -1
    readonly property var zone: viewState ? viewState.selected : null
    readonly property bool liveReport: controller ? controller.running && controller.fresh : false
    // Playing at volume 0, or playing with a signal that has been silence for a while, says so
    // instead of "Reproduciendo".
    readonly property string statusText: !liveReport ? "Sin actualización"
        : !zone || zone.stateLabel === undefined ? "No reportado"
        : zone.active && zone.volume <= 0 ? "Volumen 0"
        : zone.active && zone.signalLost ? "Sin señal"
        : zone.stateLabel
    readonly property string errorReason: liveReport && zone && zone.state === "error" ? zone.errorReason : ""
    readonly property bool operational: liveReport && index >= 0 && index < count && !!zone && zone.active
    readonly property real volume: zone ? zone.volume : 0

    implicitWidth: 300
    implicitHeight: count > 0 ? card.implicitHeight : emptyCard.implicitHeight

    SectionCard {
        id: emptyCard
        objectName: "selectedZoneEmpty"
        visible: panel.count === 0
        width: parent.width
        title: "Zona seleccionada"
        StyledText {
            Layout.fillWidth: true
            text: "Sin zonas recibidas del motor."
            wrapMode: Text.Wrap
        }
    }

    SectionCard {
        id: card
        visible: panel.count > 0
        width: parent.width
        compact: true
        title: "Zona seleccionada"
        trailing: Component { Row {
            spacing: 4
            StyledText {
                objectName: "zoneStepperText"
                anchors.verticalCenter: parent.verticalCenter
                textStyle: "caption"
                text: (panel.index + 1) + "/" + panel.count
            }
            UiIconControl {
                objectName: "zonePrevious"
                icon: "chevron_left"
                tooltip: "Zona anterior"
                action: function() { panel.viewState.select((panel.index + panel.count - 1) % panel.count) }
            }
            UiIconControl {
                objectName: "zoneNext"
                icon: "chevron_right"
                tooltip: "Zona siguiente"
                action: function() { panel.viewState.select((panel.index + 1) % panel.count) }
            }
        } }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                id: header
                Layout.fillWidth: true
                implicitHeight: headerColumn.implicitHeight + 24
                radius: 16
                color: "transparent"
                GradientBox {
                    anchors.fill: parent
                    radius: 16
                    colors: [UiPalette.surfaceRaised, UiPalette.surfaceInset]
                }

                ColumnLayout {
                    id: headerColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Icon {
                            name: "speakers"
                            size: 28
                            color: UiPalette.accent
                        }
                        // The name takes what it needs (eliding when the row is short) and the
                        // speaker stays right beside it at every width.
                        StyledText {
                            objectName: "selectedZoneName"
                            Layout.fillWidth: true
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                            textStyle: "title"
                            text: panel.zone ? panel.zone.name : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        UiIconControl {
                            objectName: "selectedZoneSpeaker"
                            // Muted only when the zone's volume is 0.
                            icon: panel.zone && panel.zone.volume > 0 ? "volume" : "volume_off"
                            tooltip: "Zona administrada desde el servidor"
                        }
                        Item { Layout.fillWidth: true }
                    }
                    RowLayout {
                        spacing: 10
                        StatusIndicator {
                            objectName: "selectedZoneStatus"
                            Layout.alignment: Qt.AlignLeft
                            // The state in one line, whatever reason shows below it.
                            Layout.minimumWidth: implicitWidth
                            label: panel.statusText
                            status: panel.errorReason !== "" ? UiStatus.error
                                  : panel.operational ? UiStatus.operational : UiStatus.inactive
                            showLabel: true
                        }
                        // The signal's level in three static steps while the zone plays.
                        Row {
                            id: zoneLevel
                            objectName: "selectedZoneLevel"
                            readonly property int step: panel.operational && panel.zone ? panel.zone.levelStep : 0
                            visible: panel.operational
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 2
                            Accessible.role: Accessible.Indicator
                            Accessible.name: "Nivel de señal: " + step + " de 3"
                            Repeater {
                                model: 3
                                Rectangle {
                                    required property int index
                                    anchors.bottom: parent.bottom
                                    width: 4
                                    height: 6 + index * 4
                                    radius: 1
                                    color: index < zoneLevel.step ? UiPalette.accent
                                                                  : UiPalette.alpha(UiPalette.textMuted, 0.35)
                                }
                            }
                        }
                    }
                    StyledText {
                        objectName: "selectedZoneError"
                        visible: panel.errorReason !== ""
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        textStyle: "caption"
                        color: UiPalette.danger
                        wrapMode: Text.Wrap
                        text: panel.errorReason
                    }
                    StyledText {
                        objectName: "selectedZoneAdvice"
                        visible: panel.liveReport && !!panel.zone && !!panel.zone.advice
                        Layout.fillWidth: true
                        textStyle: "caption"
                        color: UiPalette.warning
                        wrapMode: Text.Wrap
                        text: panel.zone && panel.zone.advice ? panel.zone.advice : ""
                    }
                    Item { implicitHeight: 16 }
                    Item {
                        Layout.alignment: Qt.AlignHCenter
                        // Scaled down, never up, when the column is narrower than the knob.
                        readonly property real factor: Math.min(1, headerColumn.width / 180)
                        implicitWidth: 180 * factor
                        implicitHeight: 180 * factor
                        VolumeKnob {
                            id: knob
                            objectName: "volumeKnob"
                            anchors.centerIn: parent
                            scale: parent.factor
                            value: panel.volume
                            changeHandler: panel.viewState && panel.viewState.canSetVolume
                                           ? function(v) { panel.viewState.setVolume(panel.index, v) } : null
                        }
                    }
                    StyledText {
                        objectName: "volumeCaption"
                        Layout.alignment: Qt.AlignHCenter
                        textStyle: "caption"
                        text: panel.viewState && panel.viewState.volumePending ? "Volumen solicitado · pendiente" : "Volumen"
                    }
                    StyledText {
                        objectName: "volumeText"
                        Layout.alignment: Qt.AlignHCenter
                        textStyle: "heading"
                        text: PanelFormat.percent(panel.volume)
                    }
                }
            }

            Repeater {
                model: [
                    { label: "Fuente", icon: "sun", value: "Playlist · " + (panel.zone ? panel.zone.playlist : ""), lines: 2 },
                    { label: "Canales", icon: "tune", value: panel.zone ? panel.zone.channelMode : "", lines: 1 },
                    { label: "Canción actual", icon: "equalizer",
                      value: panel.zone && panel.zone.hasTrack ? panel.zone.track.title : "Sin canción reportada", lines: 2 }
                ]
                delegate: Rectangle {
                    required property var modelData
                    objectName: "detail:" + modelData.label
                    Layout.fillWidth: true
                    implicitHeight: detailRow.implicitHeight + 24
                    radius: 16
                    color: UiPalette.surfaceInset
                    border.width: 1
                    border.color: UiPalette.border
                    RowLayout {
                        id: detailRow
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                        spacing: 12
                        Icon {
                            name: modelData.icon
                            size: 22
                            color: UiPalette.textMuted
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            StyledText {
                                Layout.fillWidth: true
                                text: modelData.label
                            }
                            StyledText {
                                objectName: "detailValue"
                                Layout.fillWidth: true
                                textStyle: "caption"
                                text: modelData.value
                                wrapMode: Text.Wrap
                                maximumLineCount: modelData.lines
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
        }
    }
}
