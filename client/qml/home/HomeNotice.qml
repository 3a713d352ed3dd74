// A notice strip in the warning look: icon, title, body and one action.
import QtQuick
import QtQuick.Layouts
import Vostrel

Rectangle {
    id: notice

    property string icon
    property string title
    property string body
    property string action

    signal triggered()

    implicitHeight: row.implicitHeight + 24
    radius: 14
    color: Vr.warningSoft
    border.width: 1
    border.color: Vr.warning

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        HomeIcon {
            Layout.alignment: Qt.AlignTop
            name: notice.icon
            color: Vr.warning
            size: 24
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            VrText {
                Layout.fillWidth: true
                font.weight: Font.DemiBold
                text: notice.title
            }
            VrText {
                Layout.fillWidth: true
                color: Vr.textSecondary
                text: notice.body
            }
        }
        VrTextButton {
            objectName: "retry"
            text: notice.action
            onClicked: notice.triggered()
        }
    }
}
