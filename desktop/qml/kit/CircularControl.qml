import QtQuick
import Lirato

// A round icon button: exactly the kit's icon button with `circular` set.
UiIconControl {
    circular: true
}
