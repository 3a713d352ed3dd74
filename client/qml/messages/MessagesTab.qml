// The messages tab: announcements pinned first, then the support threads and the button to write to
// support; the whole column pulls down to reload the inbox.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel

Flickable {
    id: tab

    required property HomeScreenState home

    objectName: "messages-tab"
    contentWidth: width
    // One pixel taller than the view at least, so that it pulls even when it fits.
    contentHeight: Math.max(height + 1, column.implicitHeight + 40)
    boundsBehavior: Flickable.DragOverBounds
    clip: true
    onDragEnded: if (contentY < -72) st.pullRefresh()

    MessagesTabState {
        id: st
        home: tab.home
    }

    BusyIndicator {
        objectName: "refresh-indicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(8, -tab.contentY - 48)
        width: 36
        height: 36
        visible: st.refreshing || tab.contentY < -24
        running: visible
        Material.accent: Vr.accent
    }

    ColumnLayout {
        id: column
        x: 16
        y: 20
        width: tab.width - 32
        spacing: 10

        VrText {
            objectName: "messages-off"
            visible: !st.enabled
            Layout.fillWidth: true
            color: Vr.textSecondary
            text: "Сообщения сейчас недоступны."
        }

        Repeater {
            model: st.announcements
            delegate: VrCard {
                id: card
                required property var modelData
                required property int index
                objectName: "announcement-" + index
                Layout.fillWidth: true
                implicitHeight: announcementRow.implicitHeight + 28

                RowLayout {
                    id: announcementRow
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 12
                    MessagesIcon {
                        objectName: card.modelData.pinned ? "announcement-pin" : "announcement-megaphone"
                        Layout.alignment: Qt.AlignTop
                        name: card.modelData.pinned ? "pin" : "megaphone"
                        color: Vr.accentStrong
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        VrText {
                            objectName: "announcement-title"
                            Layout.fillWidth: true
                            textStyle: "titleSmall"
                            font.weight: card.modelData.read ? Font.Normal : Font.DemiBold
                            text: card.modelData.title
                        }
                        VrText {
                            objectName: "announcement-body"
                            Layout.fillWidth: true
                            color: Vr.textSecondary
                            text: card.modelData.body
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: st.tapAnnouncement(card.index)
                }
            }
        }

        ColumnLayout {
            visible: st.enabled
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8

            VrText {
                objectName: "support-heading"
                Layout.fillWidth: true
                textStyle: "titleMedium"
                text: "Переписка с поддержкой"
            }
            VrText {
                objectName: "no-threads"
                visible: st.threads.length === 0
                Layout.fillWidth: true
                color: Vr.textSecondary
                text: "Если что-то не работает — напишите, поможем."
            }
            Repeater {
                model: st.threads
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "thread-" + index
                    Layout.fillWidth: true
                    onClicked: st.openThread(row.index)
                    background: Rectangle {
                        radius: 12
                        color: row.down ? Vr.fieldFill : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 14
                        Item {
                            implicitWidth: 32
                            implicitHeight: 32
                            Layout.alignment: Qt.AlignVCenter
                            MessagesIcon {
                                anchors.centerIn: parent
                                name: "chat"
                                color: Vr.text
                            }
                            Rectangle {
                                objectName: "thread-badge"
                                visible: row.modelData.badge
                                x: parent.width - width / 2 - 4
                                y: -4
                                width: Math.max(18, row.modelData.unread.length * 7 + 8)
                                height: 18
                                radius: 9
                                color: Vr.danger
                                Text {
                                    objectName: "thread-unread"
                                    anchors.centerIn: parent
                                    text: row.modelData.unread
                                    color: "white"
                                    font.pixelSize: 11
                                    font.weight: Font.Bold
                                }
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            VrText {
                                objectName: "thread-title"
                                Layout.fillWidth: true
                                textStyle: "titleSmall"
                                text: row.modelData.title
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                            }
                            VrText {
                                objectName: "thread-subtitle"
                                Layout.fillWidth: true
                                textStyle: "bodySmall"
                                color: Vr.textMuted
                                text: row.modelData.subtitle
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
            Button {
                id: writeButton
                objectName: "write-to-support"
                Layout.topMargin: 12
                Layout.fillWidth: true
                implicitHeight: 50
                text: "Написать в поддержку"
                font.pixelSize: 16
                font.weight: Font.DemiBold
                font.capitalization: Font.MixedCase
                topInset: 0
                bottomInset: 0
                onClicked: st.writeToSupport()
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    MessagesIcon { name: "pencil"; color: Vr.accentStrong; size: 20 }
                    Text {
                        text: writeButton.text
                        font: writeButton.font
                        color: Vr.accentStrong
                    }
                    Item { Layout.fillWidth: true }
                }
                background: Rectangle {
                    radius: 12
                    color: Vr.accentSoft
                    opacity: writeButton.down ? 0.8 : 1
                }
            }
        }
    }
}
