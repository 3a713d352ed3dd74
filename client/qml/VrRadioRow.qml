// A row with a radio mark, a title and a subtitle.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrel

ItemDelegate {
    id: row

    property string title
    property string subtitle
    property bool selected: false

    width: parent ? parent.width : implicitWidth
    padding: 12
    contentItem: RowLayout {
        spacing: 14
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            width: 22
            height: 22
            radius: 11
            color: "transparent"
            border.width: 2
            border.color: row.selected ? Vr.accent : Vr.textMuted
            Rectangle {
                anchors.centerIn: parent
                width: 12
                height: 12
                radius: 6
                color: Vr.accent
                visible: row.selected
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                color: Vr.text
                font.pixelSize: 16
                font.weight: Font.Medium
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: text.length > 0
                text: row.subtitle
                color: Vr.textMuted
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }
    background: Rectangle {
        radius: 12
        color: row.down ? Vr.fieldFill : "transparent"
    }
}
