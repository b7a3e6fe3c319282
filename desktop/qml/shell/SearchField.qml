import QtQuick
import QtQuick.Controls
import Lirato

// The section search: a filled field with a magnifier; Enter submits the text, which stays.
TextField {
    id: field
    signal submitted(string text)
    objectName: "searchField"
    placeholderText: "Buscar sección…"
    placeholderTextColor: UiPalette.textMuted
    color: UiPalette.text
    font: UiText.body
    leftPadding: 44
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    selectByMouse: true
    inputMethodHints: Qt.ImhNoPredictiveText
    EnterKey.type: Qt.EnterKeySearch
    Accessible.role: Accessible.EditableText
    Accessible.name: "Buscar sección…"
    onAccepted: field.submitted(field.text)

    background: Rectangle {
        implicitHeight: 48
        radius: 10
        color: UiPalette.surfaceInset
        border.width: 1
        border.color: UiPalette.border
        FocusRing { target: field; keyboardOnly: false; gap: -2 }
        Icon {
            name: "search"
            size: 20
            anchors.verticalCenter: parent.verticalCenter
            x: 14
            color: UiPalette.textMuted
        }
    }
}
