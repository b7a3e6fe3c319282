import QtQuick
import QtQuick.Controls
import Lirato

// The kit's drop-down: filled like a text field (`surfaceInset`, a `border` outline, radius 10),
// its text in `text` and a chevron in `textMuted`; the pop-up list lies on `surface` with a
// `border` outline, the hovered or keyboard-highlighted entry on `surfaceRaised` and the current
// one in `accent`. Every colour comes from the palette, in both themes.
ComboBox {
    id: box

    implicitHeight: 48
    leftPadding: 16
    rightPadding: 16 + 20 + 8
    font: UiText.body
    hoverEnabled: true

    delegate: ItemDelegate {
        id: option
        // Model values come in as context properties (index, model, modelData), as the stock
        // delegates take them, so arrays and list models both work.
        readonly property int optionIndex: index
        objectName: "option:" + index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 44
        leftPadding: 12
        rightPadding: 12
        text: box.textRole ? (Array.isArray(box.model) ? modelData[box.textRole] : model[box.textRole]) : modelData
        highlighted: box.highlightedIndex === index
        hoverEnabled: box.hoverEnabled
        contentItem: Text {
            objectName: "optionText"
            text: option.text
            font: UiText.body
            color: box.currentIndex === option.optionIndex ? UiPalette.accent : UiPalette.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            objectName: "optionBackground"
            radius: 8
            color: option.highlighted || option.hovered ? UiPalette.surfaceRaised : "transparent"
        }
    }

    indicator: Icon {
        x: box.width - width - 16
        y: (box.height - height) / 2
        name: "chevron_down"
        size: 20
        color: UiPalette.textMuted
        opacity: box.enabled ? 1 : 0.38
    }

    contentItem: Text {
        objectName: "comboText"
        text: box.displayText
        font: box.font
        color: UiPalette.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "comboBackground"
        implicitWidth: 140
        implicitHeight: 48
        radius: 10
        color: box.hovered && box.enabled ? Qt.tint(UiPalette.surfaceInset, UiPalette.alpha(UiPalette.text, 0.04))
                                         : UiPalette.surfaceInset
        border.width: 1
        border.color: box.popup.visible ? UiPalette.accent : UiPalette.border
        FocusRing { target: box; gap: -2 }
    }

    popup: Popup {
        objectName: "comboPopup"
        y: box.height + 4
        width: box.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         box.Window.height - topMargin - bottomMargin)
        topMargin: 8
        bottomMargin: 8
        padding: 4

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.delegateModel
            currentIndex: box.highlightedIndex
            highlightMoveDuration: 0
            ScrollIndicator.vertical: ScrollIndicator { }
        }

        background: Rectangle {
            objectName: "comboPopupBackground"
            radius: 10
            color: UiPalette.surface
            border.width: 1
            border.color: UiPalette.border
        }
    }
}
