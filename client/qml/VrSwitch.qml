// A switch: green track and light thumb when on, outlined surface track and muted thumb when off.
import QtQuick
import QtQuick.Controls
import Vostrel

Switch {
    id: control

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 16
        color: control.checked ? Vr.accent : Vr.surface
        border.width: 2
        border.color: control.checked ? Vr.accent : Vr.textMuted
        opacity: control.enabled ? 1 : 0.5
        Rectangle {
            readonly property real size: control.checked ? 24 : 16
            width: size
            height: size
            radius: size / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 4 : 8
            color: control.checked ? Vr.onAccent : Vr.textMuted
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        color: Vr.text
        font.pixelSize: 15
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
