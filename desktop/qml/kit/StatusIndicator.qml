import QtQuick
import Lirato

// A status dot (muted when inactive, success when operational) with its label. The label is the
// tooltip and the one accessible name, whether or not it is drawn. The row is as wide as its
// content; given less room, the label wraps.
Item {
    id: indicator
    property string label
    property int status: UiStatus.inactive
    property bool showLabel: true
    readonly property color dotColor: status === UiStatus.operational ? UiPalette.success : UiPalette.textMuted

    implicitWidth: 8 + (showLabel ? 8 + Math.ceil(metrics.advanceWidth) : 0)
    implicitHeight: Math.max(16, showLabel ? labelText.implicitHeight : 8)
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    TextMetrics {
        id: metrics
        font: UiText.caption
        text: indicator.label
    }
    Rectangle {
        objectName: "statusDot"
        width: 8
        height: 8
        radius: 4
        anchors.verticalCenter: parent.verticalCenter
        color: indicator.dotColor
        Accessible.ignored: true
    }
    StyledText {
        id: labelText
        objectName: "statusLabel"
        visible: indicator.showLabel
        x: 16
        width: Math.max(0, indicator.width - 16)
        anchors.verticalCenter: parent.verticalCenter
        textStyle: "caption"
        text: indicator.label
        Accessible.ignored: true
    }
    HoverHandler { id: hover }
    UiToolTip {
        visible: hover.hovered && indicator.label !== ""
        text: indicator.label
    }
}
