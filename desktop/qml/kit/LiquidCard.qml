import QtQuick
import Qt5Compat.GraphicalEffects
import Lirato

// The frosted glass card: soft shadows, a blur of whatever lies behind it, a translucent
// diagonal fill, the content, and the rim painted over everything.
Item {
    id: card
    default property alias child: holder.data
    readonly property real radius: 22
    readonly property bool isDark: UiPalette.isDark

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Shadows {
        anchors.fill: parent
        radius: card.radius
        shadows: [
            { color: UiPalette.alpha("#082348", card.isDark ? 0.38 : 0.13), x: 0, y: 10, blur: 24 },
            { color: UiPalette.alpha(UiPalette.info, card.isDark ? 0.1 : 0.07), x: 0, y: 2, blur: 12 }
        ]
    }

    // The backdrop: the part of the shell's background layer under the card, blurred (sigma 8)
    // and clipped to the card's rounded shape.
    Item {
        id: frost
        anchors.fill: parent
        visible: UiDecor.backdrop !== null && card.width > 0 && card.height > 0
        // Grabbed once and kept: the backdrop is still, so the blur is redone only when the card
        // moves over it or the backdrop itself changes (size, theme). A live source would make the
        // scene graph re-render it, and everything drawn from it, on every frame of the window.
        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            visible: false
            live: false
            sourceItem: frost.visible ? UiDecor.backdrop : null
        }
        // Where the card sits over the backdrop. Layouts and scrolling move the card without
        // telling it, so the spot is checked after every frame and only a real move updates it.
        function place() {
            if (!frost.visible) return
            const p = card.mapToItem(UiDecor.backdrop, 0, 0)
            const r = Qt.rect(Math.round(p.x), Math.round(p.y), card.width, card.height)
            const old = behind.sourceRect
            if (old.x !== r.x || old.y !== r.y || old.width !== r.width || old.height !== r.height) {
                behind.sourceRect = r
                behind.scheduleUpdate()
            }
        }
        Connections {
            target: frost.visible ? card.Window.window : null
            function onFrameSwapped() { frost.place() }
        }
        Connections {
            target: frost.visible ? UiDecor.backdrop : null
            function onColorChanged() { behind.scheduleUpdate() }
            function onWidthChanged() { behind.scheduleUpdate() }
            function onHeightChanged() { behind.scheduleUpdate() }
        }
        Connections {
            target: UiPalette
            function onIsDarkChanged() { behind.scheduleUpdate() }
        }
        Component.onCompleted: place()
        GaussianBlur {
            id: blurred
            anchors.fill: parent
            source: behind
            radius: 16
            samples: 33
            deviation: 8
            // Kept as pixels until its source changes, instead of blurred again for every frame.
            cached: true
            visible: false
        }
        Rectangle {
            id: shape
            anchors.fill: parent
            radius: card.radius
            visible: false
        }
        OpacityMask {
            anchors.fill: parent
            source: blurred
            maskSource: shape
            cached: true
        }
    }

    GradientBox {
        anchors.fill: parent
        radius: card.radius
        stops: [0, 0.38, 1]
        colors: card.isDark
            ? [UiPalette.alpha(UiPalette.surfaceRaised, 0.84), UiPalette.alpha(UiPalette.surface, 0.76),
               UiPalette.alpha(UiPalette.surfaceInset, 0.86)]
            : [UiPalette.alpha("#FFFFFF", 0.94), UiPalette.alpha(UiPalette.surfaceInset, 0.76),
               UiPalette.alpha(UiPalette.surfaceRaised, 0.58)]
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    LiquidRim {
        anchors.fill: parent
        dark: card.isDark
        info: UiPalette.info
    }
}
