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

    // The frost: the part of the shell's blurred background under the card, clipped to the card's
    // rounded shape. The shell blurs its background once for every card (UiDecor.backdrop), so a
    // card holds no blur of its own; its copy of that part follows the background by itself and
    // costs nothing while the background stays still. Qt's software renderer draws no shader
    // effects: there the card is its translucent fill alone.
    Item {
        id: frost
        anchors.fill: parent
        visible: UiDecor.backdrop !== null && card.width > 0 && card.height > 0
                 && GraphicsInfo.api !== GraphicsInfo.Software
        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            visible: false
            sourceItem: frost.visible ? UiDecor.backdrop : null
        }
        // Where the card sits over the backdrop. Layouts and scrolling move the card without
        // telling it, so the spot is checked after every frame and only a real move updates it.
        function place() {
            if (!frost.visible) return
            const p = card.mapToItem(UiDecor.backdrop, 0, 0)
            const r = Qt.rect(Math.round(p.x), Math.round(p.y), card.width, card.height)
            const old = behind.sourceRect
            if (old.x !== r.x || old.y !== r.y || old.width !== r.width || old.height !== r.height)
                behind.sourceRect = r
        }
        Connections {
            target: frost.visible ? card.Window.window : null
            function onFrameSwapped() { frost.place() }
        }
        Component.onCompleted: place()
        Rectangle {
            id: shape
            anchors.fill: parent
            radius: card.radius
            visible: false
        }
        OpacityMask {
            anchors.fill: parent
            source: behind
            maskSource: shape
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
