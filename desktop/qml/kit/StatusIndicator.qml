import QtQuick
import Lirato

// A status dot (muted when inactive, success when operational, warning while waiting, danger
// after a failure) with its label. The label is the
// tooltip and the one accessible name, whether or not it is drawn. The row is as wide as its
// content, measured by the label itself (a measure of the text apart from it can come out a pixel
// short and break "Error" in two); given less room, the label wraps between words, never inside one.
Item {
    id: indicator
    property string label
    property int status: UiStatus.inactive
    property bool showLabel: true
    readonly property color dotColor: status === UiStatus.operational ? UiPalette.success
                                    : status === UiStatus.waiting ? UiPalette.warning
                                    : status === UiStatus.error ? UiPalette.danger : UiPalette.textMuted

    implicitWidth: 8 + (showLabel ? 8 + Math.ceil(labelText.implicitWidth) : 0)
    implicitHeight: Math.max(16, showLabel ? labelText.implicitHeight : 8)
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    FontMetrics {
        id: fontMetrics
        font: UiText.caption
    }
    // Level with the middle of the label's first line (the 1.5 line height adds room below it).
    Rectangle {
        objectName: "statusDot"
        width: 8
        height: 8
        radius: 4
        y: indicator.showLabel ? labelText.y + (fontMetrics.ascent + fontMetrics.descent) / 2 - 4
                               : (indicator.height - 8) / 2
        color: indicator.dotColor
        Accessible.ignored: true
    }
    StyledText {
        id: labelText
        objectName: "statusLabel"
        visible: indicator.showLabel
        x: 16
        y: Math.max(0, (indicator.height - implicitHeight) / 2)
        width: Math.max(0, indicator.width - 16)
        textStyle: "caption"
        wrapMode: Text.WordWrap
        text: indicator.label
        Accessible.ignored: true
    }
    HoverHandler { id: hover }
    UiToolTip {
        visible: hover.hovered && indicator.label !== ""
        text: indicator.label
    }
}
