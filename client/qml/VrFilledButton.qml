// The filled button: blue, white text; while busy a small white progress ring replaces the text.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vostrel

Button {
    id: button

    property bool busy: false

    implicitHeight: 50
    font.pixelSize: 16
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    topInset: 0
    bottomInset: 0
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            visible: !button.busy
            text: button.text
            font: button.font
            color: Vr.onAction
            elide: Text.ElideRight
        }
        BusyIndicator {
            objectName: "busy-ring"
            anchors.centerIn: parent
            width: 24
            height: 24
            padding: 0
            visible: button.busy
            running: button.busy
            Material.accent: Vr.onAction
        }
    }
    background: Rectangle {
        implicitHeight: 50
        radius: 12
        color: Vr.action
        opacity: button.enabled ? (button.down ? 0.85 : 1) : 0.55
    }
}
