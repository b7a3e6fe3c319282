import QtQuick
import QtQuick.Controls
import Lirato

// The kit's text buttons: "filled" (accent, with an accent shadow), "outlined" or "text", each
// with an optional icon before the label. Minimum 48 x 48, radius 10.
Button {
    id: button
    property string iconName: ""
    property string kind: "filled"
    readonly property bool filled: kind === "filled"
    // Disabled, every kind shows its content in the text colour (muted by the row's opacity).
    readonly property color contentColor: !enabled ? UiPalette.text
        : filled ? UiPalette.onAccentColor : kind === "text" ? UiPalette.accent : UiPalette.text

    implicitHeight: 48
    leftPadding: kind === "text" ? 12 : 24
    rightPadding: kind === "text" ? 12 : 24
    topPadding: 12
    bottomPadding: 12
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Row {
        spacing: 8
        opacity: button.enabled ? 1 : 0.38
        Icon {
            visible: button.iconName !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: button.iconName
            size: 20
            color: button.contentColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: UiText.label
            color: button.contentColor
        }
    }
    background: Item {
        implicitWidth: 48
        implicitHeight: 48
        Shadows {
            anchors.fill: parent
            visible: button.filled && button.enabled
            radius: 10
            shadows: [{ color: UiTheme.current.buttonShadow, x: 0, y: 3, blur: 8 }]
        }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: !button.filled ? (button.hovered ? UiPalette.alpha(UiPalette.text, 0.06) : "transparent")
                 : button.enabled ? (button.down ? Qt.darker(UiPalette.accent, 1.1) : UiPalette.accent)
                 : UiPalette.alpha(UiPalette.text, 0.12)
            border.width: button.kind === "outlined" ? 1 : 0
            border.color: UiPalette.border
        }
        FocusRing { target: button }
    }
}
