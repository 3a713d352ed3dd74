// A divider: one line in the border colour in the middle of 24 units of space.
import QtQuick
import Vostrel

Item {
    implicitHeight: 24
    implicitWidth: 100
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: Vr.border
    }
}
