import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato
import "PanelFormat.js" as PanelFormat

// The home screen's overview: an illustrative floor plan with one metal marker per zone, callouts
// with a volume slider for the first four zones (on the plan for up to four zones, in a row below
// it for more, where the markers take the whole plan), and on narrow windows a row of chips to
// pick a zone. Positions come from each zone's index, not from the venue.
SectionCard {
    id: map

    property var viewState: MainApp.viewState
    property var controller: MainApp.controller
    // The widest the plan may be (chosen by the shell from the window's size).
    property real maxWidth: 1030
    // Where the picture comes from (tests point it elsewhere to see the fallback).
    property url planSource: "qrc:/Lirato/assets/images/zone_floor_plan_v2.png"
    // The window's width decides whether the chips are shown.
    property real windowWidth: Window.width

    readonly property var zones: viewState ? viewState.zones : []
    // Rows that a report changes one by one (see the repeaters below).
    readonly property var zoneModel: viewState ? viewState.zoneModel : null
    readonly property int selectedIndex: viewState ? viewState.selectedIndex : -1
    readonly property bool liveReport: controller ? controller.running && controller.fresh : false
    readonly property bool canSetVolume: viewState ? viewState.canSetVolume : false
    // Callout anchors of the first four zones (left, top as fractions of the plan).
    readonly property var anchorsByIndex: [[0.01, 0.13], [0.74, 0.06], [0.08, 0.80], [0.74, 0.71]]
    // From five zones the markers spread over the whole plan and the callouts go below it.
    readonly property bool calloutsBelow: zones.length > 4
    readonly property bool showCallouts: plan.width >= 430

    // A callout: the zone's name and a slider for its volume.
    component Callout: Rectangle {
        id: callout
        required property int index
        required property var zone
        readonly property var modelData: zone
        objectName: "callout:" + index
        readonly property bool chosen: index === map.selectedIndex
        z: 1
        implicitHeight: calloutColumn.implicitHeight + 16
        radius: 16
        color: UiPalette.alpha(UiPalette.background, 0.94)
        border.width: 1
        border.color: chosen ? UiPalette.alpha(UiPalette.accent, 0.8) : UiPalette.border

        ColumnLayout {
            id: calloutColumn
            anchors { left: parent.left; right: parent.right; top: parent.top
                      leftMargin: 10; rightMargin: 10; topMargin: 8 }
            spacing: 0
            StyledText {
                Layout.fillWidth: true
                text: callout.modelData.name
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Icon {
                    name: "volume"
                    size: 15
                }
                UiSlider {
                    objectName: "calloutSlider:" + callout.index
                    Layout.fillWidth: true
                    slim: true
                    from: 0
                    to: 100
                    value: callout.modelData.volume
                    enabled: map.canSetVolume
                    Accessible.name: callout.modelData.name
                    // A callout changes its own zone, selected or not.
                    onMoved: map.viewState.setVolume(callout.index, value)
                }
                Text {
                    text: PanelFormat.percent(callout.modelData.volume)
                    color: UiPalette.textMuted
                    font.pixelSize: 10
                }
            }
        }
    }

    title: "Zonas de audio"
    subtitle: "Zonas del servidor · plano y posiciones ilustrativos"
    compact: true

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        Item {
            id: sceneBox
            Layout.fillWidth: true
            Layout.preferredHeight: plan.height

            Item {
                id: plan
                objectName: "mapPlan"
                // The card's inner width, taken from the card itself rather than from the layout.
                width: Math.max(0, Math.min(map.width - 2 * map.inset, map.maxWidth))
                height: width * 941 / 1672
                anchors.horizontalCenter: parent.horizontalCenter
                // Drawn once into a texture where the hardware draws. Qt's software renderer repaints
                // only the parts of the window it knows changed, and it is not told when a layer's
                // content does: markers would keep the look of their first frame (or of the venue
                // before) until something else repainted that part of the window.
                layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software

                Image {
                    id: picture
                    objectName: "mapImage"
                    anchors.fill: parent
                    source: map.planSource
                    fillMode: Image.Stretch
                    visible: status === Image.Ready
                    Accessible.ignored: true
                }
                StyledText {
                    objectName: "mapImageMissing"
                    anchors.centerIn: parent
                    visible: picture.status === Image.Error || picture.status === Image.Null
                    textStyle: "caption"
                    text: "Plano no disponible"
                }

                // The models are the view state's zone rows: a new report changes only the rows of
                // the zones it changed, and every delegate stays (a drag on a callout survives the
                // next status event).
                Repeater {
                    model: map.zoneModel
                    delegate: MetalDial {
                        required property int index
                        required property var zone
                        readonly property var modelData: zone
                        objectName: "marker:" + index
                        // As large as the room around its spot allows (its ring and a gap
                        // included), up to the full size.
                        size: Math.max(24, Math.min(52, Math.floor(Math.min(modelData.spot.width * plan.width,
                                                                            modelData.spot.height * plan.height)) - 14))
                        x: modelData.position.x * plan.width - size / 2
                        y: modelData.position.y * plan.height - size / 2
                        selected: index === map.selectedIndex
                        readonly property string tooltip: modelData.tooltip
                        Accessible.name: "Seleccionar " + modelData.name
                        Accessible.checkable: true
                        Accessible.checked: selected
                        onTap: map.viewState.select(index)
                        UiToolTip {
                            visible: parent.hovered
                            text: parent.tooltip
                        }
                        // What the zone is doing, at a glance, as the view state decided it
                        // ("" while the report is not live).
                        readonly property string playMark: modelData.markKey
                        readonly property string markText: modelData.markText
                        Accessible.description: markText
                        // A ring around the marker: the accent while it plays, the danger colour
                        // for a zone in error. Static: it changes only with the state.
                        Rectangle {
                            id: ring
                            objectName: "markerRing"
                            visible: parent.playMark === "playing" || parent.playMark === "error"
                                     || parent.playMark === "output_lost"
                            anchors.centerIn: parent
                            width: parent.width + 12
                            height: width
                            radius: width / 2
                            color: "transparent"
                            border.width: 2
                            border.color: parent.playMark === "playing" ? UiPalette.accent : UiPalette.danger
                        }
                        // ...and a badge at its upper right: the signal's level in three static
                        // steps while it plays, a sign in the muted colour otherwise (warning in
                        // the danger colour for an error).
                        Rectangle {
                            id: badge
                            objectName: "markerBadge"
                            readonly property string mark: parent.playMark
                            readonly property string glyph: parent.modelData.markGlyph
                            readonly property bool alarm: mark === "error" || mark === "output_lost"
                            readonly property int step: parent.modelData.levelStep || 0
                            visible: mark === "playing" || glyph !== ""
                            x: parent.width - width + 4
                            y: -4
                            width: 22
                            height: 22
                            radius: 11
                            color: UiPalette.background
                            border.width: 1
                            border.color: mark === "playing" ? UiPalette.accent
                                        : alarm ? UiPalette.danger : UiPalette.border
                            Item {
                                objectName: "markerLevel"
                                readonly property int step: badge.step
                                visible: badge.mark === "playing"
                                anchors.centerIn: parent
                                width: 13
                                height: 11
                                Repeater {
                                    model: 3
                                    Rectangle {
                                        required property int index
                                        readonly property bool lit: index < badge.step
                                        objectName: "levelBar"
                                        x: index * 5
                                        anchors.bottom: parent.bottom
                                        width: 3
                                        height: 5 + index * 3
                                        radius: 1
                                        color: lit ? UiPalette.accent : UiPalette.alpha(UiPalette.textMuted, 0.35)
                                    }
                                }
                            }
                            Icon {
                                objectName: "markerGlyph"
                                visible: badge.glyph !== ""
                                anchors.centerIn: parent
                                name: badge.glyph
                                size: 12
                                color: badge.alarm ? UiPalette.danger : UiPalette.textMuted
                            }
                        }
                    }
                }

                Repeater {
                    model: map.showCallouts && !map.calloutsBelow && map.viewState ? map.viewState.firstZoneModel : null
                    delegate: Callout {
                        // A row on its way out has no index any more.
                        readonly property var anchor: map.anchorsByIndex[index] || [0, 0]
                        x: anchor[0] * plan.width
                        y: anchor[1] * plan.height
                        width: 0.25 * plan.width
                    }
                }
            }
        }

        RowLayout {
            objectName: "mapCalloutRow"
            Layout.fillWidth: true
            Layout.maximumWidth: plan.width
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            visible: map.showCallouts && map.calloutsBelow
            spacing: 8
            Repeater {
                model: map.showCallouts && map.calloutsBelow && map.viewState ? map.viewState.firstZoneModel : null
                delegate: Callout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
            }
        }

        StyledText {
            objectName: "mapNoZones"
            Layout.fillWidth: true
            Layout.margins: 16
            visible: map.zones.length === 0
            text: "No hay zonas recibidas. Configura el servidor y token, inicia el motor y revisa la asignación de zonas en el servidor."
        }

        Flow {
            objectName: "mapChips"
            Layout.fillWidth: true
            Layout.topMargin: 12
            visible: map.windowWidth < 900
            spacing: 8
            Repeater {
                model: map.zoneModel
                delegate: ChoiceChip {
                    required property int index
                    required property var zone
                    readonly property var modelData: zone
                    objectName: "chip:" + index
                    checkable: true
                    checked: index === map.selectedIndex
                    text: modelData.name + " · " + PanelFormat.percent(modelData.volume)
                    onClicked: {
                        map.viewState.select(index);
                        checked = Qt.binding(() => index === map.selectedIndex);
                    }
                }
            }
        }
    }
}
