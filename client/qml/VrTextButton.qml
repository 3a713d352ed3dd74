// The text button: blue text, no background until pressed.
import QtQuick
import QtQuick.Controls
import Vostrel

Button {
    id: button

    flat: true
    implicitHeight: 44
    font.pixelSize: 15
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    topInset: 0
    bottomInset: 0
    contentItem: Text {
        text: button.text
        font: button.font
        color: Vr.action
        opacity: button.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 12
        color: Vr.action
        opacity: button.down ? 0.12 : (button.hovered ? 0.06 : 0)
    }
}
