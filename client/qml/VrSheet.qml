// A modal bottom sheet on the page background colour.
import QtQuick
import QtQuick.Controls
import Vostrel

Drawer {
    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : 0
    height: Math.min(implicitHeight, parent ? parent.height * 0.9 : implicitHeight)
    background: Rectangle {
        color: Vr.background
        radius: 16
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }
}
