import QtQuick
import QtQuick.Controls
import Lirato

// A chip in the kit's colours: selected chips are raised with an accent outline. Also used as a
// plain action chip (checkable false).
Button {
    id: chip
    property string iconName: ""

    implicitHeight: 36
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    hoverEnabled: true

    background: Rectangle {
        radius: 10
        color: chip.checked ? UiPalette.surfaceRaised
             : chip.hovered && chip.enabled ? UiPalette.alpha(UiPalette.text, 0.06) : UiPalette.surfaceInset
        border.width: 1
        border.color: chip.checked ? UiPalette.accent : UiPalette.border
        FocusRing { target: chip }
    }
    contentItem: Row {
        spacing: 8
        Icon {
            visible: chip.iconName !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: chip.checked ? "check" : chip.iconName
            size: 18
            color: chip.checked ? UiPalette.accent : UiPalette.textMuted
        }
        StyledText {
            anchors.verticalCenter: parent.verticalCenter
            textStyle: "label"
            wrapMode: Text.NoWrap
            text: chip.text
            color: chip.checked ? UiPalette.accent : UiPalette.text
        }
    }
}
