// One row of the settings list: icon, title, optional subtitle, optional control at the right end.
import QtQuick
import QtQuick.Layouts
import Vostrel

Rectangle {
    id: row

    property string icon
    property string title
    property string subtitle
    property color titleColor: Vr.text
    property bool tappable: true
    default property alias trailing: trailingSlot.data

    signal tapped()

    implicitHeight: Math.max(56, content.implicitHeight + 20)
    radius: 12
    color: area.pressed ? Vr.fieldFill : Vr.surface

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: row.tappable
        onClicked: row.tapped()
    }

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 16
        SettingsIcon {
            name: row.icon
            color: Vr.textSecondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            VrText {
                objectName: row.objectName + "-title"
                Layout.fillWidth: true
                textStyle: "bodyLarge"
                color: row.titleColor
                text: row.title
            }
            VrText {
                objectName: row.objectName + "-subtitle"
                visible: row.subtitle !== ""
                Layout.fillWidth: true
                textStyle: "bodySmall"
                color: Vr.textMuted
                text: row.subtitle
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
