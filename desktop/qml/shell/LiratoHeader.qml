import QtQuick
import QtQuick.Layouts
import Lirato

// The header: section name (compact) or search field, the status box, the theme switch and the
// navigation button. Compact means narrower than 700; the search field then moves below the row.
ColumnLayout {
    id: header
    property string title
    property string statusLabel
    property bool connected: false
    readonly property bool compact: width < 700
    signal openNavigation()
    signal search(string text)
    signal themeSaveFailed(string message)

    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        // The first place takes the free width: the section name when compact, else the search.
        // One slot for both, so the row never re-lays out around a child that appears.
        Item {
            Layout.fillWidth: true
            implicitHeight: 48
            StyledText {
                objectName: "headerTitle"
                visible: header.compact
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                textStyle: "heading"
                text: header.title
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.Heading
            }
            SearchField {
                id: rowSearch
                visible: !header.compact
                anchors.fill: parent
                onSubmitted: (text) => header.search(text)
            }
        }
        Rectangle {
            objectName: "statusBox"
            radius: 10
            color: UiPalette.surfaceInset
            Layout.preferredHeight: 48
            Layout.preferredWidth: header.compact ? 48 : Math.min(260, indicator.implicitWidth + 32)
            StatusIndicator {
                id: indicator
                objectName: "headerStatus"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 32)
                label: header.statusLabel
                status: header.connected ? UiStatus.operational : UiStatus.inactive
                showLabel: !header.compact
            }
        }
        ThemeToggle {
            onSaveFailed: (message) => header.themeSaveFailed(message)
        }
        UiIconControl {
            objectName: "openNavigation"
            icon: "tune"
            tooltip: "Abrir navegación"
            action: function () { header.openNavigation() }
        }
    }
    SearchField {
        id: compactSearch
        visible: header.compact
        Layout.fillWidth: true
        onSubmitted: (text) => header.search(text)
    }
}
