// One support thread as a chat: the user's messages on the right, support's on the left, the composer below.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel

Page {
    id: page

    required property ThreadScreenState screenState
    readonly property var st: screenState

    objectName: "thread-screen"
    background: Rectangle { color: Vr.background }
    header: VrAppBar {
        objectName: "thread-app-bar"
        title: page.st.title
        backButton: true
        onBack: page.st.back()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: list
            objectName: "thread-messages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            topMargin: 12
            bottomMargin: 12
            model: page.st.messages
            onCountChanged: positionViewAtEnd()
            delegate: Item {
                id: entry
                required property var modelData
                required property int index
                width: list.width
                implicitHeight: bubble.height
                Rectangle {
                    id: bubble
                    objectName: entry.modelData.own ? "own-message-" + entry.index : "support-message-" + entry.index
                    readonly property bool own: entry.modelData.own
                    width: Math.min(420, list.width * 0.8, bubbleColumn.implicitWidth + 24)
                    height: bubbleColumn.implicitHeight + 16
                    x: own ? entry.width - width - 12 : 12
                    radius: 12
                    color: own ? Vr.accentSoft : Vr.fieldFill
                    ColumnLayout {
                        id: bubbleColumn
                        x: 12
                        y: 8
                        width: bubble.width - 24
                        spacing: 2
                        VrText {
                            objectName: "message-body"
                            Layout.fillWidth: true
                            Layout.maximumWidth: 396
                            text: entry.modelData.body
                        }
                        VrText {
                            objectName: "message-time"
                            Layout.alignment: bubble.own ? Qt.AlignRight : Qt.AlignLeft
                            textStyle: "bodySmall"
                            font.pixelSize: 11
                            color: Vr.textMuted
                            text: entry.modelData.time
                        }
                    }
                }
            }

            VrText {
                objectName: "thread-hint"
                visible: list.count === 0
                x: 24
                y: 24
                width: list.width - 48
                horizontalAlignment: Text.AlignHCenter
                color: Vr.textMuted
                text: "Опишите, что случилось. Если не подключается — укажите устройство и что видите на экране."
            }
        }

        VrText {
            objectName: "thread-error"
            visible: page.st.error !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            color: Vr.danger
            text: page.st.error
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(field.implicitHeight, field.font.pixelSize * 1.4 * 5 + 28)
                TextArea {
                    id: field
                    objectName: "message-field"
                    placeholderText: "Сообщение"
                    placeholderTextColor: Vr.textMuted
                    color: Vr.text
                    font.pixelSize: 16
                    wrapMode: TextEdit.Wrap
                    leftPadding: 14
                    rightPadding: 14
                    topPadding: 12
                    bottomPadding: 12
                    text: page.st.text
                    onTextChanged: if (page.st.text !== text) page.st.text = text
                    background: Rectangle {
                        radius: 11
                        color: Vr.fieldFill
                        border.width: field.activeFocus ? 2 : 0
                        border.color: Vr.action
                    }
                }
            }
            RoundButton {
                id: sendButton
                objectName: "send"
                enabled: !page.st.busy
                implicitWidth: 48
                implicitHeight: 48
                onClicked: page.st.pressSend()
                contentItem: Item {
                    MessagesIcon {
                        anchors.centerIn: parent
                        name: "send"
                        color: Vr.onAction
                        size: 22
                    }
                }
                background: Rectangle {
                    radius: 24
                    color: Vr.action
                    opacity: sendButton.enabled ? (sendButton.down ? 0.85 : 1) : 0.45
                }
            }
        }
    }
}
