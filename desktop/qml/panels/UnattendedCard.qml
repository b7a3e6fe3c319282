import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lirato

// "Funcionamiento sin supervisión": the switches that bring the engine back by itself after a
// crash, a restart of the app or a power cut (the music follows once the server answers: a new
// engine learns its zones from it). Every switch is off until the user turns it on; each
// one is stored at once.
SectionCard {
    id: card

    property var unattended: MainApp.unattended

    title: "Funcionamiento sin supervisión"
    subtitle: "Para un equipo que nadie atiende: tras un fallo, un reinicio o un corte de luz, el motor vuelve a arrancar solo; la música vuelve cuando el servidor responde, porque el motor nuevo necesita al servidor para conocer sus zonas."

    // One switch in the kit's colours, with its label and an explanation under it. The switch
    // follows `on` again after every toggle, so it always shows what was stored.
    component SettingSwitch: RowLayout {
        id: row
        property string label
        property string note
        property bool on: false
        signal changeRequested(bool on)
        Layout.fillWidth: true
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            StyledText {
                Layout.fillWidth: true
                textStyle: "label"
                text: row.label
            }
            StyledText {
                Layout.fillWidth: true
                textStyle: "caption"
                color: UiPalette.textMuted
                text: row.note
            }
        }
        Switch {
            id: toggle
            objectName: row.objectName + "Switch"
            Layout.alignment: Qt.AlignVCenter
            checked: row.on
            enabled: !!card.unattended
            focusPolicy: Qt.StrongFocus
            Accessible.name: row.label
            onToggled: {
                row.changeRequested(checked);
                checked = Qt.binding(() => row.on);
            }
            indicator: Rectangle {
                implicitWidth: 48
                implicitHeight: 28
                x: toggle.leftPadding
                y: parent.height / 2 - height / 2
                radius: height / 2
                color: toggle.checked ? UiPalette.accent : UiPalette.surfaceInset
                border.width: 1
                border.color: toggle.checked ? UiPalette.accent : UiPalette.border
                opacity: toggle.enabled ? 1 : 0.5
                FocusRing {
                    target: toggle
                    targetRadius: 14
                }
                Rectangle {
                    width: 20
                    height: 20
                    radius: 10
                    y: 4
                    x: toggle.checked ? parent.width - width - 4 : 4
                    color: toggle.checked ? UiPalette.onAccentColor : UiPalette.textMuted
                    Behavior on x { NumberAnimation { duration: 120 } }
                }
            }
            // The switch is as wide as its track: the whole body takes the click, and nothing is
            // drawn past the card's edge.
            implicitWidth: leftPadding + indicator.implicitWidth + rightPadding
            implicitHeight: Math.max(topPadding + indicator.implicitHeight + bottomPadding, 40)
            contentItem: Item { }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 18

        SettingSwitch {
            objectName: "unattendedStartWithSystem"
            label: "Iniciar LiratoSound con Windows"
            note: "Al iniciar sesión, la aplicación se abre minimizada y arranca el motor. "
                  + (!!card.unattended && card.unattended.restartAfterCrashSupported
                     ? "Además, si la aplicación falla o deja de responder y Windows lo detecta, Windows la vuelve a abrir con el motor (si llevaba al menos un minuto abierta). No cubre un cierre desde el Administrador de tareas, un apagado o un corte de luz: eso lo cubre el inicio con la sesión."
                     : "En este sistema no hay reinicio tras un fallo de la aplicación: si se cierra, vuelve a abrirse al iniciar la próxima sesión.")
            on: !!card.unattended && card.unattended.startWithSystem
            onChangeRequested: (on) => card.unattended.setStartWithSystem(on)
        }
        SettingSwitch {
            objectName: "unattendedStartEngine"
            label: "Arrancar el motor al abrir la aplicación"
            note: "Si el motor está configurado, se inicia en cuanto la aplicación abre y se muestra Inicio."
            on: !!card.unattended && card.unattended.startEngineOnOpen
            onChangeRequested: (on) => card.unattended.setStartEngineOnOpen(on)
        }
        SettingSwitch {
            objectName: "unattendedRestart"
            label: "Reiniciar el motor si se detiene inesperadamente"
            note: "Lo inicia de nuevo al momento; si vuelve a fallar enseguida, espera 2 s, 4 s, 8 s… hasta 5 minutos. Detener motor cancela la espera."
            on: !!card.unattended && card.unattended.restartEngine
            onChangeRequested: (on) => card.unattended.setRestartEngine(on)
        }
        SettingSwitch {
            objectName: "unattendedResume"
            label: "Reanudar las zonas tras un reinicio del motor"
            note: "Cada zona vuelve a la canción que reproducía (o queda en pausa) si sigue en su playlist y el servidor no le ordenó otra cosa."
            on: !!card.unattended && card.unattended.resumeZones
            onChangeRequested: (on) => card.unattended.setResumeZones(on)
        }
        StyledText {
            objectName: "unattendedMessage"
            visible: text !== ""
            Layout.fillWidth: true
            color: UiPalette.danger
            text: card.unattended ? card.unattended.message : ""
        }
    }
}
