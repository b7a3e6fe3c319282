import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato
import "Sections.js" as Sections

// The navigation column: brand block, the five sections, and the engine's status at the foot.
Rectangle {
    id: sidebar
    property int selected: 0
    property string statusLabel
    property bool connected: false
    signal chosen(int index)

    implicitWidth: 238
    color: UiPalette.surface
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: UiPalette.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        anchors.rightMargin: 17
        spacing: 8

        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            spacing: 12
            MorvantaMark { size: 48 }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: "LIRATO"
                    color: UiPalette.text
                    font.pixelSize: 19
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.5
                }
                StyledText { textStyle: "caption"; text: "ENGINE" }
            }
        }

        Repeater {
            model: Sections.names.length
            ItemDelegate {
                id: entry
                required property int index
                readonly property bool current: index === sidebar.selected
                objectName: "navEntry" + index
                Layout.fillWidth: true
                implicitHeight: 48
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: Sections.names[index]
                Accessible.selected: current
                onClicked: sidebar.chosen(index)
                background: Rectangle {
                    radius: 16
                    color: entry.current ? UiPalette.surfaceRaised
                         : entry.hovered ? UiPalette.alpha(UiPalette.text, 0.05) : "transparent"
                    border.width: entry.current ? 1 : 0
                    border.color: UiPalette.alpha(UiPalette.accent, 0.4)
                    Behavior on color { ColorAnimation { duration: 200 } }
                    FocusRing { target: entry; targetRadius: 16 }
                }
                contentItem: Row {
                    spacing: 12
                    leftPadding: 4
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: Sections.icons[entry.index]
                        size: 22
                        color: entry.current ? UiPalette.info : UiPalette.textMuted
                        Behavior on color { ColorAnimation { duration: 200 } }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Sections.names[entry.index]
                        font: UiText.label
                        color: entry.current ? UiPalette.info : UiPalette.textMuted
                        Behavior on color { ColorAnimation { duration: 200 } }
                    }
                }
                UiToolTip {
                    visible: entry.hovered
                    text: Sections.names[entry.index]
                }
            }
        }

        Item { Layout.fillHeight: true }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: UiPalette.border
        }
        Row {
            id: footer
            objectName: "sidebarFooter"
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: sidebar.statusLabel
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: sidebar.connected ? UiPalette.success : UiPalette.textMuted
            }
            StyledText {
                textStyle: "caption"
                text: sidebar.statusLabel
                Accessible.ignored: true
            }
            HoverHandler { id: footerHover }
            UiToolTip { visible: footerHover.hovered; text: sidebar.statusLabel }
        }
    }
}
