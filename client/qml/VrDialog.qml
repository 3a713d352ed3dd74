// A dialog on the surface colour.
import QtQuick
import QtQuick.Controls
import Vostrel

Dialog {
    modal: true
    anchors.centerIn: parent
    background: Rectangle {
        color: Vr.surface
        radius: 20
        border.width: 1
        border.color: Vr.border
    }
}
