// The round connect button: the off look, the on look, a spinner while connecting; looks change over 200 ms.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vostrel

Item {
    id: button

    property bool on: false
    property bool connecting: false
    readonly property string look: on ? "on" : "off"

    signal tapped()

    objectName: "connect"
    implicitWidth: 196
    implicitHeight: 196

    // A soft shadow: two rings under the circle, low when off, higher and in accent when on.
    Repeater {
        model: 2
        Rectangle {
            required property int index
            anchors.horizontalCenter: circle.horizontalCenter
            anchors.verticalCenter: circle.verticalCenter
            anchors.verticalCenterOffset: button.on ? 6 + index * 3 : 2 + index
            width: circle.width + (button.on ? 10 + index * 10 : 2 + index * 4)
            height: width
            radius: width / 2
            color: button.on ? Vr.accent : Vr.text
            opacity: button.on ? (index === 0 ? 0.22 : 0.10) : (index === 0 ? 0.07 : 0.03)
            Behavior on opacity { NumberAnimation { duration: 200 } }
            Behavior on width { NumberAnimation { duration: 200 } }
            Behavior on color { ColorAnimation { duration: 200 } }
        }
    }
    Rectangle {
        id: circle
        objectName: "connect-circle"
        anchors.fill: parent
        radius: width / 2
        color: button.on ? Vr.accent : Vr.surface
        border.width: button.on ? 0 : 1
        border.color: Vr.border
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    HomeIcon {
        objectName: "connect-icon"
        anchors.centerIn: parent
        visible: !button.connecting
        name: "power"
        size: 72
        color: button.on ? Vr.onAccent : Vr.textMuted
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    BusyIndicator {
        objectName: "connect-spinner"
        anchors.centerIn: parent
        width: 72
        height: 72
        visible: button.connecting
        running: visible
        Material.accent: Vr.accent
    }
    // Taps count anywhere inside the circle, in every look.
    MouseArea {
        anchors.fill: parent
        onClicked: mouse => {
            const dx = mouse.x - width / 2, dy = mouse.y - height / 2;
            if (dx * dx + dy * dy <= (width / 2) * (width / 2))
                button.tapped();
        }
    }
}
