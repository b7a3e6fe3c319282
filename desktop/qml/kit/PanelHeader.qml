import QtQuick
import QtQuick.Layouts
import Lirato

// A panel's title row (title taking the free width, then the optional trailing component) and,
// when given, its subtitle below.
ColumnLayout {
    id: header
    property string title
    property string subtitle
    property Component trailing: null
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        StyledText {
            objectName: "panelTitle"
            Layout.fillWidth: true
            textStyle: "title"
            // A long title in a narrow card breaks between words and, when one word is still
            // wider than the card, shrinks rather than splitting the word.
            wrapMode: Text.WordWrap
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 12
            text: header.title
            Accessible.role: Accessible.Heading
        }
        Loader {
            active: header.trailing !== null
            sourceComponent: header.trailing
            Layout.alignment: Qt.AlignVCenter
        }
    }
    StyledText {
        objectName: "panelSubtitle"
        visible: header.subtitle !== ""
        Layout.fillWidth: true
        Layout.topMargin: 8
        textStyle: "body"
        color: UiPalette.textMuted
        text: header.subtitle
    }
}
