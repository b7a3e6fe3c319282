pragma Singleton
import QtQuick

// The states of a status indicator: off, working, waiting for something (an automatic restart),
// and failed.
QtObject {
    readonly property int inactive: 0
    readonly property int operational: 1
    readonly property int waiting: 2
    readonly property int error: 3
}
