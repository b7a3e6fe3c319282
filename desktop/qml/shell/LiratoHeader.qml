import QtQuick
import QtQuick.Layouts
import Lirato

// The header: the section's name and the search field, the status box, the theme switch and the
// navigation button. Compact means narrower than 700; the search field then moves below the row.
ColumnLayout {
    id: header
    property string title
    property string statusLabel
    property bool connected: false
    // Something is about to happen by itself (an automatic restart waits): a warning mark.
    property bool waiting: false
    // Something needs a person (no zone that should sound has an output): a warning mark.
    property bool warning: false
    readonly property bool compact: width < 700
    signal openNavigation()
    signal search(string text)
    signal themeSaveFailed(string message)

    // Empties the search field once its search has taken the user to a section.
    function clearSearch() {
        rowSearch.text = ""
        compactSearch.text = ""
    }

    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        // The first place takes the free width: the section's name, followed (when not compact)
        // by the search field, which fills the rest.
        Item {
            Layout.fillWidth: true
            implicitHeight: 48
            StyledText {
                id: titleText
                objectName: "headerTitle"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: header.compact ? parent.width : Math.min(Math.ceil(titleMetrics.advanceWidth) + 2, parent.width * 0.4)
                textStyle: "heading"
                // One line, centred on the row like the field beside it.
                lineHeight: 1
                text: header.title
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.Heading
            }
            TextMetrics {
                id: titleMetrics
                font: titleText.font
                text: header.title
            }
            SearchField {
                id: rowSearch
                visible: !header.compact
                anchors.left: titleText.right
                anchors.leftMargin: 16
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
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
                status: header.waiting || header.warning ? UiStatus.waiting
                      : header.connected ? UiStatus.operational : UiStatus.inactive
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
