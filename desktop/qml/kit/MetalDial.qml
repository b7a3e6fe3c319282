import QtQuick
import QtQuick.Controls
import Lirato

// A round brushed-metal marker: a sweep-gradient ring, an inset face in the window colour, and a
// small knob in the middle. Selected, its border turns accent and it glows.
AbstractButton {
    id: dial
    property real size: 52
    property bool selected: false
    signal tap()

    implicitWidth: size
    implicitHeight: size
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    onClicked: dial.tap()
    Keys.onReturnPressed: dial.tap()
    Keys.onEnterPressed: dial.tap()

    background: Item {
        Shadows {
            anchors.fill: parent
            radius: width / 2
            shadows: dial.selected
                ? [{ color: UiPalette.alpha("#000000", 0.87), x: 0, y: 3, blur: 10 },
                   { color: UiPalette.alpha(UiPalette.accent, 0.22), x: 0, y: 0, blur: 14 }]
                : [{ color: UiPalette.alpha("#000000", 0.87), x: 0, y: 3, blur: 10 }]
        }
        FocusRing {
            target: dial
            targetRadius: -1
        }
        SweepDisc {
            objectName: "dialRing"
            anchors.fill: parent
            colors: ["#85898C", "#20252A", "#C1C4C4", "#20252A", "#85898C"]
            borderColor: dial.selected ? UiPalette.accent : UiPalette.border
            borderWidth: 1.2
        }
        Rectangle {
            objectName: "dialFace"
            anchors.fill: parent
            anchors.margins: 3
            radius: width / 2
            color: UiPalette.background
            Behavior on color { ColorAnimation { duration: 200 } }
            // The ripple of a tap: a circle growing from the centre.
            Rectangle {
                id: ripple
                anchors.centerIn: parent
                width: 0
                height: width
                radius: width / 2
                color: UiPalette.alpha(UiPalette.accent, 0.25)
                opacity: 0
            }
        }
    }
    contentItem: Item {
        GradientBox {
            objectName: "dialKnob"
            anchors.centerIn: parent
            width: dial.size * 0.21
            height: width
            circle: true
            colors: ["#EEEEEA", "#7C8185"]
        }
    }
    onPressed: rippleAnimation.restart()
    ParallelAnimation {
        id: rippleAnimation
        NumberAnimation { target: ripple; property: "width"; from: 0; to: dial.size - 6; duration: 300 }
        NumberAnimation { target: ripple; property: "opacity"; from: 1; to: 0; duration: 300 }
    }
}
