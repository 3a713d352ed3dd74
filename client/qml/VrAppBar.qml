// The app bar: surface colour, no elevation, a one-pixel bottom border, title in title medium.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrel

Rectangle {
    id: bar

    property string title
    property bool backButton: false
    // An element in place of the title text (the home screen's wordmark).
    property Component titleItem: null

    signal back()

    implicitHeight: 56
    color: Vr.surface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.backButton ? 4 : 16
        anchors.rightMargin: 16
        spacing: 4
        ToolButton {
            id: backArrow
            objectName: "back"
            visible: bar.backButton
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            onClicked: bar.back()
            contentItem: Text {
                text: "←"
                color: Vr.text
                font.pixelSize: 22
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 24
                color: Vr.text
                opacity: backArrow.down ? 0.12 : 0
            }
        }
        Loader {
            Layout.fillWidth: true
            sourceComponent: bar.titleItem ? bar.titleItem : titleText
        }
    }
    Component {
        id: titleText
        VrText {
            objectName: "app-bar-title"
            textStyle: "titleMedium"
            text: bar.title
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Vr.border
    }
}
