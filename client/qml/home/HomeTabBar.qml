// The bottom tab bar: five equal tabs with icon, label and a dot under the selected one; the
// messages tab carries the unread count as a badge.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Vostrel

Rectangle {
    id: bar

    property int selected: 0
    property int unread: 0

    signal tapped(int index)

    objectName: "tab-bar"
    implicitHeight: 64
    color: Vr.surface

    Rectangle {
        width: parent.width
        height: 1
        color: Vr.border
    }
    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0
        Repeater {
            model: [
                { label: "Подключение", icon: "power" },
                { label: "Подписки", icon: "card" },
                { label: "Друзья", icon: "gift" },
                { label: "Сообщения", icon: "bubble" },
                { label: "Настройки", icon: "sliders" }
            ]
            delegate: Item {
                id: tab

                required property int index
                required property var modelData
                readonly property bool current: bar.selected === index
                readonly property color tint: current ? Vr.accentStrong : Vr.textMuted

                objectName: "tab-" + index
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.fillHeight: true

                Column {
                    anchors.centerIn: parent
                    width: parent.width - 4
                    spacing: 2
                    HomeIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: tab.modelData.icon
                        color: tab.tint
                        size: 24
                        Rectangle {
                            objectName: "badge"
                            visible: tab.index === 3 && bar.unread > 0
                            x: parent.width - 8
                            y: -4
                            height: 16
                            width: Math.max(16, count.implicitWidth + 8)
                            radius: 8
                            color: Vr.danger
                            Text {
                                id: count
                                objectName: "badge-count"
                                anchors.centerIn: parent
                                text: bar.unread
                                color: "white"
                                font.pixelSize: 10
                                font.weight: Font.Bold
                            }
                        }
                    }
                    Text {
                        objectName: "tab-label"
                        width: parent.width
                        height: 16
                        text: tab.modelData.label
                        color: tab.tint
                        font.pixelSize: 11
                        font.weight: tab.current ? Font.DemiBold : Font.Normal
                        horizontalAlignment: Text.AlignHCenter
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 8
                        elide: Text.ElideNone
                    }
                    Rectangle {
                        objectName: "tab-dot"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 4
                        height: 4
                        radius: 2
                        color: Vr.accentStrong
                        opacity: tab.current ? 1 : 0
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: bar.tapped(tab.index)
                }
            }
        }
    }
}
