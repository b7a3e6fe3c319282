import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato
import "PanelFormat.js" as PanelFormat

// The controller's activity log, newest first, with copy and clear.
SectionCard {
    id: view

    property var controller: MainApp.controller
    // The log's rows, newest first: a new line is one row inserted at the top, so the rows drawn
    // are kept as they are.
    readonly property var log: controller ? controller.activity : null
    readonly property int count: log ? log.count : 0
    // The rows drawn: the newest entries only (the model offers no more). Every row is a
    // selectable text item, and a full log of them would cost far more than anyone reads; the
    // copy always holds the whole log.
    readonly property int shownLimit: log ? log.shownRows : 0
    // The height of the rows' list before it scrolls on its own.
    property real rowsHeight: 480

    // The whole log as copied: oldest first, one line per entry.
    function copyText() {
        return log ? PanelFormat.activityText(log.all()) : "";
    }

    title: "Registro de actividad"
    subtitle: "Últimos 2000 eventos de esta sesión. Los logs del motor también se guardan en Windows."
    trailing: Component {
        Row {
            spacing: 4
            UiIconControl {
                objectName: "activityCopy"
                icon: "copy"
                tooltip: "Copiar registro"
                action: function() { MainApp.copyText(view.copyText()) }
            }
            UiIconControl {
                objectName: "activityClear"
                icon: "delete"
                tooltip: "Limpiar vista"
                action: function() { view.controller.clearActivity() }
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4

        // The log keeps the newest entries only; say when older ones have gone.
        StyledText {
            objectName: "activityDropped"
            readonly property int dropped: view.log ? view.log.dropped : 0
            visible: dropped > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textStyle: "caption"
            color: UiPalette.textMuted
            text: dropped === 1 ? "Se descartó 1 evento antiguo para no pasar de 2000."
                                : "Se descartaron " + dropped + " eventos antiguos para no pasar de 2000."
        }
        StyledText {
            objectName: "activityShown"
            visible: view.count > view.shownLimit
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textStyle: "caption"
            color: UiPalette.textMuted
            text: "Se muestran los " + view.shownLimit + " eventos más recientes de " + view.count
                  + "; «Copiar registro» los copia todos."
        }
        StyledText {
            objectName: "activityEmpty"
            visible: view.count === 0
            text: "Todavía no hay eventos."
        }
        // The rows live in a list of at most about a screenful: only the rows in sight (and a
        // few beyond) exist, and a row that scrolls out is reused for the one that scrolls in, so
        // a full log costs what a screenful of it does.
        ListView {
            id: rows
            objectName: "activityRows"
            model: view.log
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, view.rowsHeight)
            visible: view.count > 0
            clip: true
            spacing: 4
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }
            delegate: RowLayout {
                // The row's entry (updated in place when a repeat folds into it).
                required property var entry
                readonly property var modelData: entry
                width: ListView.view ? ListView.view.width : 0
                spacing: 18
                Text {
                    objectName: "activityTime"
                    Layout.alignment: Qt.AlignTop
                    text: PanelFormat.activityClock(modelData)
                    font.pixelSize: 12
                    color: UiPalette.success
                }
                TextEdit {
                    objectName: "activityMessage"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: modelData.message
                    font.family: "Consolas"
                    font.pixelSize: 13
                    color: UiPalette.text
                    selectionColor: UiPalette.alpha(UiPalette.accent, 0.4)
                }
                // A line logged again and again is shown once, with how often.
                Rectangle {
                    objectName: "activityRepeat"
                    visible: modelData.count > 1
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: repeatText.implicitWidth + 12
                    implicitHeight: repeatText.implicitHeight + 2
                    radius: 8
                    color: UiPalette.surfaceInset
                    border.width: 1
                    border.color: UiPalette.border
                    readonly property string text: repeatText.text
                    Text {
                        id: repeatText
                        anchors.centerIn: parent
                        text: PanelFormat.repeatText(modelData)
                        font: UiText.caption
                        color: UiPalette.textMuted
                    }
                }
            }
        }
    }
}
