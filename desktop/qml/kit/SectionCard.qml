import QtQuick
import QtQuick.Layouts
import Lirato

// A panel: a frosted card with an inner margin (16 compact, 24 otherwise), the panel header and,
// after a gap of the same size, the content.
LiquidCard {
    id: section
    property string title
    property string subtitle
    property Component trailing: null
    property bool compact: false
    default property alias content: body.data
    readonly property int inset: compact ? 16 : 24

    implicitWidth: column.implicitWidth + 2 * inset
    implicitHeight: column.implicitHeight + 2 * inset

    ColumnLayout {
        id: column
        x: section.inset
        y: section.inset
        width: section.width - 2 * section.inset
        spacing: section.inset
        PanelHeader {
            Layout.fillWidth: true
            title: section.title
            subtitle: section.subtitle
            trailing: section.trailing
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
