// Text in one style of the type scale, in the palette's text colour unless told otherwise.
import QtQuick
import Vostrel

Text {
    property string textStyle: "bodyMedium"

    font: Vr.font(textStyle)
    lineHeight: Vr.lineHeight(textStyle) > 0 ? Vr.lineHeight(textStyle) : 1
    lineHeightMode: Text.ProportionalHeight
    color: Vr.text
    wrapMode: Text.Wrap
}
