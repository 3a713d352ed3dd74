// The friends tab: the referral offer, the invite link as a QR code with share and copy, the statistics,
// the accruals and how it works; the column pulls down to load the summary again.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel

Flickable {
    id: tab

    required property HomeScreenState home

    objectName: "friends-tab"
    contentWidth: width
    contentHeight: Math.max(height + 1, column.implicitHeight + 40)
    boundsBehavior: Flickable.DragOverBounds
    clip: true
    onDragEnded: if (contentY < -72) st.pullRefresh()

    FriendsTabState {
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

    component Stat: Rectangle {
        id: stat
        property string value
        property string caption
        property string key
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: statColumn.implicitHeight + 24
        radius: 14
        color: Vr.surface
        border.width: 1
        border.color: Vr.border
        ColumnLayout {
            id: statColumn
            x: 8
            y: 12
            width: parent.width - 16
            spacing: 4
            Text {
                objectName: stat.key
                Layout.alignment: Qt.AlignHCenter
                text: stat.value
                color: Vr.text
                font.pixelSize: 18
                font.weight: Font.Bold
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: stat.caption
                color: Vr.textMuted
                font.pointSize: 12.5 * 0.75
                wrapMode: Text.Wrap
            }
        }
    }

    ColumnLayout {
        id: column
        x: 16
        y: 20
        width: tab.width - 32
        spacing: 12

        VrText {
            objectName: "friends-headline"
            Layout.fillWidth: true
            textStyle: "headlineMedium"
            text: "Подарите другу\n3 дня и 50 ₽"
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: Vr.textSecondary
            text: "А вам — 50 ₽ за его первую оплату и 35% с каждой следующей. Бонусами можно оплачивать подписку."
        }
        BusyIndicator {
            objectName: "friends-loading"
            visible: st.spinner
            running: visible
            Layout.alignment: Qt.AlignHCenter
            Material.accent: Vr.accent
        }
        VrText {
            objectName: "friends-error"
            visible: st.error !== ""
            Layout.fillWidth: true
            color: Vr.danger
            text: st.error
        }

        ColumnLayout {
            objectName: "friends-content"
            visible: st.linkShown
            Layout.fillWidth: true
            spacing: 12

            VrCard {
                objectName: "invite-card"
                Layout.fillWidth: true
                implicitHeight: inviteColumn.implicitHeight + 32
                ColumnLayout {
                    id: inviteColumn
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 12
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 220
                        implicitHeight: 220
                        radius: 12
                        color: "white"
                        VrQrCode {
                            objectName: "invite-qr"
                            anchors.centerIn: parent
                            width: 200
                            height: 200
                            text: st.link
                        }
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Пусть друг наведёт камеру"
                        color: Vr.textMuted
                        font.pointSize: 13.5 * 0.75
                    }
                    VrFilledButton {
                        objectName: "share-invite"
                        Layout.fillWidth: true
                        text: "⤴  Отправить приглашение"
                        onClicked: st.share()
                    }
                    VrOutlinedButton {
                        objectName: "copy-link"
                        Layout.fillWidth: true
                        text: "Скопировать ссылку"
                        onClicked: st.copyLink()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Stat { key: "stat-referrals"; value: st.referralsCount; caption: "пришло" }
                Stat { key: "stat-accruals"; value: st.accrualsCount; caption: "начислений" }
                Stat { key: "stat-available"; value: st.availableLabel; caption: "можно\nпотратить" }
            }

            ColumnLayout {
                visible: st.accruals.length > 0
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                spacing: 8
                VrText {
                    Layout.topMargin: 8
                    textStyle: "titleMedium"
                    text: "Начисления"
                }
                Repeater {
                    objectName: "accruals"
                    model: st.accruals
                    delegate: RowLayout {
                        id: accrual
                        required property var modelData
                        required property int index
                        objectName: "accrual-" + index
                        Layout.fillWidth: true
                        spacing: 12
                        Text {
                            Layout.fillWidth: true
                            text: accrual.modelData.title
                            color: Vr.text
                            font.pointSize: 14.5 * 0.75
                            wrapMode: Text.Wrap
                        }
                        Text {
                            text: accrual.modelData.amount
                            color: Vr.accentStrong
                            font.family: "SourceCodePro"
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                    }
                }
            }

            VrText {
                Layout.topMargin: 8
                textStyle: "titleMedium"
                text: "Как это работает"
            }
            Repeater {
                model: [
                    "Друг открывает вашу ссылку или QR и вводит свою почту — подарок закрепляется за ним.",
                    "В приложении он включает 3 дня бесплатно, а 50 ₽ ждут его первой оплаты.",
                    "Когда друг оплатит подписку на месяц или дольше, вам придёт 50 ₽, а дальше — 35% с каждой его оплаты.",
                    "Бонусы списываются при оплате картой, минимум 1 ₽ — своими."
                ]
                delegate: RowLayout {
                    id: bullet
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        Layout.alignment: Qt.AlignTop
                        text: "•  "
                        color: Vr.textMuted
                        font.pixelSize: 14
                    }
                    Text {
                        Layout.fillWidth: true
                        text: bullet.modelData
                        color: Vr.textSecondary
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
