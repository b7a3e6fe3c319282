pragma Singleton
import QtQuick

// The two states of a status indicator, in this order.
QtObject {
    readonly property int inactive: 0
    readonly property int operational: 1
}
