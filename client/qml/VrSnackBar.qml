// A brief notice floating above the content near the bottom of the window.
import QtQuick
import Vostrel

Rectangle {
    id: bar

    function show(message, milliseconds) {
        label.text = message
        timer.interval = milliseconds
        timer.restart()
        visible = true
    }

    objectName: "notice"
    visible: false
    z: 1000
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 32, label.implicitWidth + 40)
    height: label.implicitHeight + 28
    radius: 10
    color: Vr.dark ? Vr.surface : Vr.text
    border.width: Vr.dark ? 1 : 0
    border.color: Vr.border

    Text {
        id: label
        objectName: "notice-text"
        anchors.centerIn: parent
        width: parent.width - 40
        color: Vr.dark ? Vr.text : Vr.background
        font.pixelSize: 15
        wrapMode: Text.Wrap
    }
    Timer {
        id: timer
        onTriggered: bar.visible = false
    }
}
