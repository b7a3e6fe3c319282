import QtQuick
import Lirato

// Text in one of the kit's five styles ("label", "caption", "body", "title", "heading").
Text {
    property string textStyle: "body"

    font: UiText.font(textStyle)
    color: UiText.color(textStyle)
    lineHeightMode: Text.ProportionalHeight
    lineHeight: UiText.lineHeight(textStyle)
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
