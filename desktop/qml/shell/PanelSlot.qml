import QtQuick
import QtQuick.Layouts

// Places one panel of qml/panels/ by file name and keeps it fed: every key of `values` that the
// panel declares as a property is assigned (again whenever `values` changes), the panel takes the
// slot's width, and its `configureRequested` signal is passed on. A missing panel leaves the slot
// empty, so the shell stays usable while panels are added.
Item {
    id: slot
    property string panel
    property var values: ({})
    signal configureRequested()
    readonly property Item item: loader.item

    implicitWidth: loader.item ? loader.item.implicitWidth : 0
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    function feed() {
        if (!loader.item) return
        for (const key in values) {
            if (key in loader.item) loader.item[key] = values[key]
        }
    }
    onValuesChanged: feed()

    Loader {
        id: loader
        width: slot.width
        source: slot.panel === "" ? "" : Qt.resolvedUrl("../panels/" + slot.panel + ".qml")
        onLoaded: {
            slot.feed()
            if (item.configureRequested) item.configureRequested.connect(slot.configureRequested)
        }
        Binding {
            target: loader.item
            when: loader.item !== null
            property: "width"
            value: slot.width
        }
    }
}
