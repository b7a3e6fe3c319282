import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Lirato
import "Sections.js" as Sections
import "../panels/PanelFormat.js" as PanelFormat

// The frame of the app: caption strip, header, error line, action row, the selected section in a
// scrolling area, and the player bar; the navigation drawer slides in from the right.
Item {
    id: shell
    property var viewState: null
    property var controller: null
    // The "Ajustes" column, built by the root screen.
    property Component settingsContent: null
    // The content area's background doubles as what the frosted cards blur.
    property bool provideBackdrop: true
    // Decided once at creation: "Ajustes" until a configuration is known, "Inicio" otherwise.
    property int section: -1
    // In the app's words: an engine text meant for a console is reworded here (the controller keeps
    // the original for whatever decides on it).
    // A start-up refusal that stopped the automatic restarts says what is wrong and what to do, in
    // place of the bare "ended with an error".
    readonly property string message: refusalNote !== "" ? refusalNote : !controller ? ""
        : controller.desktopText(controller.error !== "" ? controller.error : controller.configError)
    readonly property bool stale: !!controller && (!controller.running || !controller.fresh)
        && !!viewState && viewState.zones.length > 0
    // The engine runs but cannot reach the server (its playback goes on).
    readonly property bool unreachable: !!controller && controller.serverUnreachable
    // Where a waiting automatic restart's countdown comes from ("" while none waits).
    property var unattended: MainApp.unattended
    readonly property string restartNote: unattended ? unattended.restartNote : ""
    readonly property string refusalNote: unattended && unattended.refusalNote !== undefined
        ? unattended.refusalNote : ""
    // Zones that can be heard now: playing live, not at volume 0, with a signal.
    readonly property int soundingZones: {
        const zones = viewState ? viewState.zones : []
        let n = 0
        for (let i = 0; i < zones.length; ++i) {
            const z = zones[i]
            if (z.active && z.volume > 0 && !z.signalLost) n += 1
        }
        return n
    }
    readonly property string outageMessage: soundingZones === 0
        ? "Sin conexión con el servidor; ninguna zona está sonando. Reintentando…"
        : soundingZones === 1 ? "Sin conexión con el servidor; 1 zona sigue sonando. Reintentando…"
        : "Sin conexión con el servidor; " + soundingZones + " zonas siguen sonando. Reintentando…"
    readonly property alias drawer: drawer
    readonly property alias snackBar: snackBar
    readonly property alias contentArea: scroller

    function select(index) {
        section = index
    }
    function search(text) {
        const needle = String(text).trim().toLowerCase()
        if (needle === "") return
        const found = Sections.find(needle)
        if (found < 0) {
            snackBar.show("No se encontró esa sección.")
            return
        }
        select(found)
        // The search has done its job; the next one starts from an empty field.
        header.clearSearch()
    }
    // Scrolls the content area so that `item` (a control inside it) is in view, with a margin. A
    // control that is part of a larger unit (a form field with its label and message) brings the
    // whole unit.
    function reveal(item) {
        let inside = false
        let unit = null
        for (let p = item; p; p = p.parent) {
            if (p === content) {
                inside = true
                break
            }
            if (!unit && p.focusUnit === true) unit = p
        }
        if (!inside) return
        if (unit) item = unit
        const r = item.mapToItem(scroller.contentItem, 0, 0, item.width, item.height)
        const margin = 16
        const top = scroller.contentY
        const bottom = top + scroller.height
        const limit = Math.max(0, scroller.contentHeight - scroller.height)
        if (r.y < top + margin) scroller.contentY = Math.max(0, r.y - margin)
        else if (r.y + r.height > bottom - margin)
            scroller.contentY = Math.min(limit, Math.max(0, Math.min(r.y - margin, r.y + r.height - scroller.height + margin)))
    }
    // Each section starts at its top.
    onSectionChanged: scroller.contentY = 0

    Component.onCompleted: {
        if (!viewState) {
            console.error("Producción requiere un estado conectado al motor.")
            return
        }
        if (section < 0) section = MainApp.initialSection >= 0 ? MainApp.initialSection
                                 : (controller && controller.configured ? Sections.home : Sections.settings)
        // Qt's software renderer draws no blur: no card asks for one there.
        if (provideBackdrop && frostedBackdrop && GraphicsInfo.api !== GraphicsInfo.Software) UiDecor.backdrop = frostedBackdrop
    }
    Component.onDestruction: if (UiDecor.backdrop === frostedBackdrop) UiDecor.backdrop = null

    Connections {
        target: MainApp
        function onSectionRequested(index) { shell.select(index) }
    }
    // A control that takes the keyboard focus is scrolled into view, wherever the focus came from
    // (Tab, a failed save focusing its first invalid field, ...).
    // Layouts settle in the next frame (a field's message has just appeared, say), so the item is
    // brought into view again once that frame is out.
    property Item pendingReveal: null
    Connections {
        target: shell.Window.window
        function onActiveFocusItemChanged() {
            const item = shell.Window.activeFocusItem
            if (!item) return
            shell.reveal(item)
            shell.pendingReveal = item
        }
        function onFrameSwapped() {
            if (!shell.pendingReveal) return
            const item = shell.pendingReveal
            shell.pendingReveal = null
            if (item.activeFocus) shell.reveal(item)
        }
    }

    // Window background with a few soft colour pools, so the glass has something to frost.
    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: UiPalette.background
        Behavior on color { ColorAnimation { duration: 200 } }
        Rectangle {
            x: parent.width * 0.08; y: parent.height * 0.18
            width: parent.width * 0.34; height: width; radius: width / 2
            color: UiPalette.alpha(UiPalette.info, UiPalette.isDark ? 0.16 : 0.1)
        }
        Rectangle {
            x: parent.width * 0.62; y: parent.height * 0.42
            width: parent.width * 0.3; height: width; radius: width / 2
            color: UiPalette.alpha(UiPalette.accent, UiPalette.isDark ? 0.1 : 0.07)
        }
    }

    // The background blurred once (sigma 8) for every frosted card: a card shows its own part of
    // it. Drawn only into the cards, kept until the background changes (size, theme). Not made at
    // all in software drawing, which draws no blur (making it would ask for an OpenGL context).
    Loader {
        id: frost
        anchors.fill: backdrop
        active: shell.provideBackdrop && !MainApp.softwareDrawing
        sourceComponent: GaussianBlur {
            visible: false
            source: backdrop
            radius: 16
            samples: 33
            deviation: 8
            cached: true
        }
    }
    readonly property Item frostedBackdrop: frost.item

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: caption.implicitHeight + 12
            color: UiPalette.surfaceRaised
            StyledText {
                id: caption
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 32)
                horizontalAlignment: Text.AlignHCenter
                textStyle: "caption"
                text: "MOTOR LOCAL · Zonas reales y reproducción desde Desktop."
            }
        }

        LiratoHeader {
            id: header
            objectName: "header"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            title: Sections.names[Math.max(0, shell.section)]
            // A waiting automatic restart is what the engine is doing: its countdown, not
            // "Motor detenido".
            statusLabel: shell.refusalNote !== "" ? "El motor no puede arrancar"
                       : shell.restartNote !== "" ? shell.restartNote
                       : shell.controller ? shell.controller.statusLabel : ""
            connected: !!shell.controller && shell.controller.connected
            waiting: shell.restartNote !== ""
            // Also while the engine asks for a technician: a full disk, a wrong clock, a refusal.
            warning: !!shell.controller && (shell.controller.audioOutputLost
                     || (shell.controller.notices !== undefined && shell.controller.notices.length > 0))
                     || shell.refusalNote !== ""
            onOpenNavigation: drawer.open()
            onSearch: (text) => shell.search(text)
            onThemeSaveFailed: (message) => snackBar.show(message)
        }

        // While the engine cannot reach the server: a banner that says so, and since when.
        Rectangle {
            id: outageBanner
            objectName: "outageBanner"
            visible: shell.unreachable
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            implicitHeight: bannerRow.implicitHeight + 24
            radius: 10
            color: UiPalette.surfaceRaised
            border.width: 1
            border.color: UiPalette.warning
            Accessible.role: Accessible.AlertMessage
            Accessible.name: outageText.text + " " + outageSince.text
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                Icon {
                    objectName: "outageIcon"
                    name: "warning"
                    size: 24
                    color: UiPalette.warning
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    StyledText {
                        id: outageText
                        objectName: "outageText"
                        Layout.fillWidth: true
                        textStyle: "label"
                        text: shell.outageMessage
                        Accessible.ignored: true
                    }
                    StyledText {
                        id: outageSince
                        objectName: "outageSince"
                        Layout.fillWidth: true
                        textStyle: "caption"
                        text: shell.unreachable && !isNaN(shell.controller.unreachableSince)
                              ? "Desde las " + PanelFormat.clock(shell.controller.unreachableSince) : ""
                        Accessible.ignored: true
                    }
                }
            }
        }

        StyledText {
            id: errorLine
            objectName: "errorLine"
            visible: shell.message !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            textStyle: "body"
            color: UiPalette.danger
            text: shell.message
            // Announced by screen readers as soon as it changes.
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        // A stop can take a while (an engine that does not answer is given 15 s): say so where the
        // action row was.
        RowLayout {
            id: stoppingRow
            objectName: "stoppingRow"
            visible: !!shell.controller && shell.controller.stopping
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.preferredHeight: 48
            spacing: 12
            Icon {
                name: "refresh"
                size: 22
                color: UiPalette.accent
                // Turns only while the stop is under way. (An unqualified `parent` here would be
                // the shell's parent, always visible: the animation then ran for good and made
                // the window draw every frame.)
                RotationAnimation on rotation {
                    running: stoppingRow.visible
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                }
            }
            StyledText {
                objectName: "stoppingText"
                textStyle: "label"
                text: "Deteniendo el motor…"
                Accessible.role: Accessible.AlertMessage
            }
        }

        Flow {
            id: actionRow
            objectName: "actionRow"
            visible: !!shell.controller && !shell.controller.busy
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            spacing: 12
            // A waiting automatic restart counts as on: "Detener motor" cancels it.
            readonly property bool engineOn: !!shell.controller
                && shell.controller.lifecycle !== EngineLifecycle.Stopped
                && shell.controller.lifecycle !== EngineLifecycle.Unconfigured
            UiButton {
                objectName: "toggleEngineButton"
                kind: "filled"
                text: actionRow.engineOn ? "Detener motor" : "Iniciar motor"
                iconName: actionRow.engineOn ? "stop" : "play"
                enabled: !!shell.viewState && shell.viewState.canToggleEngine
                onClicked: shell.viewState.toggleEngine()
            }
            UiIconControl {
                objectName: "refreshButton"
                icon: "refresh"
                tooltip: "Actualizar estado local"
                action: shell.controller && !shell.controller.running && !shell.controller.busy
                    ? function () { shell.controller.refresh() } : null
            }
            UiButton {
                objectName: "configureButton"
                kind: "text"
                text: "Configurar servidor y salida"
                iconName: "settings"
                onClicked: shell.select(Sections.settings)
            }
            StatusIndicator {
                objectName: "restartCountdown"
                visible: shell.restartNote !== ""
                height: 48
                label: shell.restartNote
                status: UiStatus.waiting
                showLabel: true
            }
            StyledText {
                objectName: "staleCaption"
                visible: shell.stale
                height: 48
                verticalAlignment: Text.AlignVCenter
                textStyle: "caption"
                text: "Último estado recibido · sin actualización"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 12
            height: 1
            color: UiPalette.border
        }

        Flickable {
            id: scroller
            objectName: "contentArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }

            // The width and height the section layouts work with.
            readonly property real areaWidth: width - 48
            readonly property real areaHeight: height

            Item {
                id: content
                x: 24
                y: 24
                width: scroller.areaWidth
                implicitHeight: sectionLoader.item ? sectionLoader.item.implicitHeight : 0
                Loader {
                    id: sectionLoader
                    width: parent.width
                    // Once the section left is gone, what it held goes back to the system;
                    // otherwise the app keeps the size of the largest section it has shown.
                    onLoaded: freeLeftSection.restart()
                    Timer {
                        id: freeLeftSection
                        interval: 1000
                        onTriggered: {
                            gc()
                            MainApp.returnFreedMemory()
                        }
                    }
                    sourceComponent: shell.section === Sections.zones ? zonesPage
                                   : shell.section === Sections.library ? libraryPage
                                   : shell.section === Sections.devices ? devicesPage
                                   : shell.section === Sections.settings ? shell.settingsContent
                                   : homePage
                }
            }
        }

        PanelSlot {
            objectName: "playerBarSlot"
            Layout.fillWidth: true
            panel: "PlayerBar"
            values: ({ viewState: shell.viewState, controller: shell.controller })
        }
    }

    Component {
        id: homePage
        HomeLayout {
            objectName: "homeLayout"
            w: scroller.areaWidth
            h: scroller.areaHeight
            viewState: shell.viewState
            controller: shell.controller
            onConfigureRequested: shell.select(Sections.settings)
        }
    }
    // Zonas: the list of every zone, and the selected zone beside it (below it on narrow windows).
    Component {
        id: zonesPage
        GridLayout {
            objectName: "zonesLayout"
            readonly property bool wide: scroller.areaWidth >= 1000
            columns: wide ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16
            PanelSlot {
                objectName: "zoneListSlot"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                panel: "ZoneListPanel"
                values: ({ viewState: shell.viewState, controller: shell.controller })
            }
            PanelSlot {
                Layout.fillWidth: !parent.wide
                Layout.preferredWidth: parent.wide ? 350 : -1
                Layout.alignment: Qt.AlignTop
                panel: "SelectedZonePanel"
                values: ({ viewState: shell.viewState, controller: shell.controller })
            }
        }
    }
    Component {
        id: libraryPage
        PanelSlot {
            panel: "AssignedPlaylistPanel"
            values: ({ viewState: shell.viewState, controller: shell.controller })
        }
    }
    Component {
        id: devicesPage
        DevicesLayout {
            objectName: "devicesLayout"
            w: scroller.areaWidth
            viewState: shell.viewState
            controller: shell.controller
            onConfigureRequested: shell.select(Sections.settings)
        }
    }

    Drawer {
        id: drawer
        objectName: "navigationDrawer"
        edge: Qt.RightEdge
        width: 276
        height: shell.height
        dim: true
        Overlay.modal: Rectangle { color: UiPalette.alpha(UiPalette.background, 0.42) }
        Overlay.modeless: Rectangle { color: UiPalette.alpha(UiPalette.background, 0.42) }
        // Rounded on the left only: the right corners sit past the window's edge.
        background: Item {
            clip: true
            Rectangle {
                anchors.fill: parent
                anchors.rightMargin: -24
                radius: 24
                color: UiPalette.surface
            }
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                StyledText {
                    Layout.fillWidth: true
                    textStyle: "title"
                    text: "Navegación"
                    Accessible.role: Accessible.Heading
                }
                UiIconControl {
                    objectName: "closeNavigation"
                    icon: "close"
                    tooltip: "Cerrar navegación"
                    action: function () { drawer.close() }
                }
            }
            LiratoSidebar {
                objectName: "sidebar"
                Layout.fillWidth: true
                Layout.fillHeight: true
                selected: shell.section
                statusLabel: shell.controller ? shell.controller.statusLabel : ""
                connected: !!shell.controller && shell.controller.connected
                onChosen: (index) => {
                    shell.select(index)
                    drawer.close()
                }
            }
        }
    }

    UiSnackBar {
        id: snackBar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
    }
}
