// The logo followed by the product name, as wide as it needs.
import QtQuick
import Vostrel

Row {
    spacing: 10.2
    VrLogo {
        size: 26.35
        width: size
        height: size
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "Вострель"
        color: Vr.text
        font.pixelSize: 17
        font.weight: Font.Bold
        font.letterSpacing: -0.35
    }
}
