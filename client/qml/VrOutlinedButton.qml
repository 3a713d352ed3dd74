// The outlined button: text in the text colour, a 1.5-wide border outline.
import QtQuick
import QtQuick.Controls
import Vostrel

Button {
    id: button

    implicitHeight: 50
    font.pixelSize: 16
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    topInset: 0
    bottomInset: 0
    contentItem: Text {
        text: button.text
        font: button.font
        color: Vr.text
        opacity: button.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 50
        radius: 12
        color: button.down ? Vr.fieldFill : "transparent"
        border.width: 1.5
        border.color: Vr.border
    }
}
