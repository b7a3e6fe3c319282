import QtQuick
import QtQuick.Controls
import Lirato

// A status dot (muted when inactive, success when operational) with its label. The label is the
// tooltip and the one accessible name, whether or not it is drawn.
Item {
    id: indicator
    property string label
    property int status: UiStatus.inactive
    property bool showLabel: true
    readonly property color dotColor: status === UiStatus.operational ? UiPalette.success : UiPalette.textMuted

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, 16)
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, indicator.width > 0 ? indicator.width : implicitWidth)
        spacing: 8
        Rectangle {
            objectName: "statusDot"
            width: 8
            height: 8
            radius: 4
            color: indicator.dotColor
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        StyledText {
            objectName: "statusLabel"
            visible: indicator.showLabel
            textStyle: "caption"
            text: indicator.label
            width: Math.min(implicitWidth, Math.max(0, (indicator.width > 0 ? indicator.width : implicitWidth) - 16))
            Accessible.ignored: true
        }
    }
    HoverHandler { id: hover }
    UiToolTip {
        visible: hover.hovered && indicator.label !== ""
        text: indicator.label
    }
}
