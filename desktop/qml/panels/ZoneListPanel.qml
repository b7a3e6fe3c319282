import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato
import "PanelFormat.js" as PanelFormat

// Every zone of the venue in one list: name, mark, level, volume and song, narrowed down by a
// piece of the name and by the mark. One click (or Enter/Space on the keyboard's row) selects the
// zone everywhere in the app. Rows and filtering are the view state's; this only lays them out.
SectionCard {
    id: panel

    property var viewState: MainApp.viewState
    property var controller: MainApp.controller
    readonly property var filter: viewState ? viewState.zoneFilter : null
    readonly property int total: viewState ? viewState.zones.length : 0
    readonly property int selectedIndex: viewState ? viewState.selectedIndex : -1
    // Below this width the song goes under the name instead of having a column of its own.
    readonly property bool narrow: width < 640

    title: "Lista de zonas"
    subtitle: !filter || filter.count === total ? total + (total === 1 ? " zona" : " zonas")
              : filter.count + " de " + total + " zonas"

    function choose(row) {
        const zone = filter ? filter.zoneIndex(row) : -1
        if (zone >= 0) viewState.select(zone)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        TextField {
            id: nameField
            objectName: "zoneFilterText"
            Layout.fillWidth: true
            placeholderText: "Filtrar por nombre…"
            placeholderTextColor: UiPalette.textMuted
            color: UiPalette.text
            selectionColor: UiPalette.alpha(UiPalette.accent, 0.4)
            font: UiText.body
            leftPadding: 16
            rightPadding: 16
            topPadding: 12
            bottomPadding: 12
            selectByMouse: true
            inputMethodHints: Qt.ImhNoPredictiveText
            Accessible.name: "Filtrar zonas por nombre"
            text: panel.filter ? panel.filter.text : ""
            onTextEdited: if (panel.filter) panel.filter.text = text
            // Down goes on to the rows, as Tab does.
            Keys.onDownPressed: list.forceActiveFocus()
            background: Rectangle {
                implicitHeight: 48
                radius: 10
                color: UiPalette.surfaceInset
                border.width: 1
                border.color: UiPalette.border
                FocusRing { target: nameField; keyboardOnly: false; gap: -2 }
            }
        }
        UiComboBox {
            id: markBox
            objectName: "zoneFilterMark"
            Layout.preferredWidth: panel.narrow ? 180 : 240
            model: panel.filter ? panel.filter.marks : []
            textRole: "text"
            valueRole: "key"
            Accessible.name: "Filtrar zonas por estado"
            onActivated: if (panel.filter) panel.filter.mark = currentValue
        }
    }

    StyledText {
        objectName: "zoneListEmpty"
        Layout.fillWidth: true
        visible: panel.filter !== null && panel.filter.count === 0
        textStyle: "caption"
        text: panel.total === 0 ? "No hay zonas recibidas." : "Ninguna zona coincide con el filtro."
    }

    ListView {
        id: list
        objectName: "zoneList"
        Layout.fillWidth: true
        // Twelve rows at most; more scroll inside the list, so the keyboard's row stays in view.
        Layout.preferredHeight: Math.min(contentHeight, 12 * 52)
        visible: count > 0
        clip: true
        model: panel.filter
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightMoveDuration: 0
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "Zonas"
        ScrollBar.vertical: ScrollBar { }
        Keys.onReturnPressed: panel.choose(currentIndex)
        Keys.onEnterPressed: panel.choose(currentIndex)
        Keys.onSpacePressed: panel.choose(currentIndex)
        // The keyboard starts from the selected zone.
        onActiveFocusChanged: {
            if (!activeFocus || !panel.filter) return
            const row = panel.filter.rowOfZone(panel.selectedIndex)
            currentIndex = row >= 0 ? row : 0
        }

        delegate: Rectangle {
            id: row
            required property int index
            required property var zone
            readonly property bool chosen: panel.filter !== null && panel.filter.zoneIndex(index) === panel.selectedIndex
            readonly property bool current: ListView.isCurrentItem && list.activeFocus
            readonly property string song: zone.hasTrack && zone.track.title !== "" ? zone.track.title : "Sin canción"
            objectName: "zoneRow:" + index
            width: ListView.view.width
            height: panel.narrow ? 60 : 52
            radius: 10
            color: chosen ? UiPalette.alpha(UiPalette.accent, 0.16) : hover.hovered ? UiPalette.surfaceRaised : "transparent"
            border.width: current ? 2 : 0
            border.color: UiPalette.accent
            Accessible.role: Accessible.ListItem
            Accessible.name: zone.name + ", " + (zone.markText || "sin estado actual")
            Accessible.selectable: true
            Accessible.selected: chosen

            HoverHandler { id: hover }
            TapHandler {
                onTapped: {
                    list.currentIndex = row.index
                    panel.choose(row.index)
                }
            }

            RowLayout {
                anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                spacing: 12
                Icon {
                    objectName: "zoneRowGlyph"
                    Layout.preferredWidth: 18
                    name: row.zone.markGlyph !== "" ? row.zone.markGlyph : row.zone.markKey === "playing" ? "play" : ""
                    size: 18
                    color: row.zone.markKey === "error" || row.zone.markKey === "output_lost" ? UiPalette.danger
                         : row.zone.markKey === "playing" ? UiPalette.accent : UiPalette.textMuted
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 3
                    spacing: 0
                    StyledText {
                        objectName: "zoneRowName"
                        Layout.fillWidth: true
                        text: row.zone.name
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                    }
                    StyledText {
                        objectName: "zoneRowMark"
                        Layout.fillWidth: true
                        textStyle: "caption"
                        // Narrow, the song follows the mark on this line.
                        text: (row.zone.markText !== "" ? row.zone.markText : "Sin estado actual")
                              + (panel.narrow ? " · " + row.song : "")
                        color: row.zone.markKey === "error" || row.zone.markKey === "output_lost" ? UiPalette.danger
                                                                                                 : UiPalette.textMuted
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                    }
                }
                // Three static steps of the signal, as on the map.
                Row {
                    objectName: "zoneRowLevel"
                    Layout.preferredWidth: 16
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 2
                    Accessible.name: "Nivel " + row.zone.levelStep + " de 3"
                    Repeater {
                        model: 3
                        Rectangle {
                            required property int index
                            anchors.bottom: parent.bottom
                            width: 4
                            height: 5 + index * 3
                            radius: 1
                            color: index < row.zone.levelStep ? UiPalette.accent : UiPalette.alpha(UiPalette.textMuted, 0.35)
                        }
                    }
                }
                StyledText {
                    objectName: "zoneRowVolume"
                    Layout.preferredWidth: 44
                    horizontalAlignment: Text.AlignRight
                    text: PanelFormat.percent(row.zone.volume)
                    wrapMode: Text.NoWrap
                }
                StyledText {
                    objectName: "zoneRowSong"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 4
                    visible: !panel.narrow
                    textStyle: "caption"
                    text: row.song
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
}
