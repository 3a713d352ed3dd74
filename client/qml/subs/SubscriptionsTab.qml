// The subscriptions tab: a list that can be pulled to reload, with the cards, the buy button, the
// auto-renew confirmation and the plan chooser sheet.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Vostrel

Flickable {
    id: tab

    required property HomeScreenState home
    readonly property SubscriptionsTabState st: tabState

    objectName: "subscriptions-tab"
    contentWidth: width
    // One pixel taller than the view at least, so that it scrolls and pulls even when it fits.
    contentHeight: Math.max(height + 1, column.implicitHeight + 48)
    boundsBehavior: Flickable.DragOverBounds
    clip: true
    onDragEnded: if (contentY < -72) st.pullRefresh()

    // Backend texts inside rich text stay plain text.
    function escaped(text: string): string {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    SubscriptionsTabState {
        id: tabState
        home: tab.home
        onConfirmShownChanged: confirmShown ? confirmDialog.open() : confirmDialog.close()
        onSheetShownChanged: sheetShown ? sheet.open() : sheet.close()
    }

    BusyIndicator {
        objectName: "refresh-indicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(8, -tab.contentY - 48)
        width: 36
        height: 36
        visible: tab.st.refreshing || tab.contentY < -24
        running: visible
        Material.accent: Vr.accent
    }

    ColumnLayout {
        id: column
        x: 16
        y: 24
        width: tab.width - 32
        spacing: 12

        ProgressBar {
            objectName: "busy-bar"
            visible: tab.st.busy
            indeterminate: true
            Layout.fillWidth: true
            Material.accent: Vr.accent
        }
        VrText {
            objectName: "message"
            visible: tab.st.message !== ""
            Layout.fillWidth: true
            text: tab.st.message
        }
        VrText {
            objectName: "no-subscriptions"
            visible: tab.st.cards.length === 0
            Layout.fillWidth: true
            color: Vr.textMuted
            text: "Подписок пока нет."
        }

        Repeater {
            model: tab.st.cards

            VrCard {
                id: card

                required property var modelData
                required property int index

                objectName: "card-" + index
                Layout.fillWidth: true
                implicitHeight: lines.implicitHeight + 32

                ColumnLayout {
                    id: lines
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        VrText {
                            objectName: "card-title"
                            Layout.fillWidth: true
                            textStyle: "titleLarge"
                            font.weight: Font.Bold
                            text: card.modelData.title
                        }
                        Rectangle {
                            objectName: card.modelData.active ? "status-dot-active" : "status-dot-other"
                            width: 8
                            height: 8
                            radius: 4
                            color: card.modelData.active ? Vr.accent : Vr.warning
                        }
                        VrText {
                            objectName: "card-status"
                            wrapMode: Text.NoWrap
                            color: Vr.textSecondary
                            text: card.modelData.statusLabel
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            objectName: "card-id"
                            Layout.alignment: Qt.AlignBaseline
                            font: Vr.mono(13.5)
                            color: Vr.monoColor()
                            text: card.modelData.idText
                        }
                        Text {
                            objectName: "card-plan"
                            visible: card.modelData.planTitle !== ""
                            Layout.alignment: Qt.AlignBaseline
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            font: Vr.font("bodySmall")
                            color: Vr.textMuted
                            text: " · " + card.modelData.planTitle
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        VrText {
                            Layout.alignment: Qt.AlignBaseline
                            wrapMode: Text.NoWrap
                            color: Vr.textMuted
                            text: "до "
                        }
                        Text {
                            objectName: "card-until"
                            Layout.alignment: Qt.AlignBaseline
                            Layout.fillWidth: true
                            font: Vr.mono(13.5)
                            color: Vr.textSecondary
                            text: card.modelData.until
                        }
                    }
                    // One text, so that the line wraps as a sentence; the on/off word stands out.
                    VrText {
                        objectName: "card-auto-renew"
                        Layout.fillWidth: true
                        textFormat: Text.RichText
                        color: Vr.textMuted
                        text: "Автопродление: <span style='font-weight:600; color:" + Vr.textSecondary + "'>"
                              + card.modelData.autoRenewWord + "</span>" + tab.escaped(card.modelData.nextCharge)
                    }
                    VrText {
                        objectName: "card-gift"
                        visible: card.modelData.appOnly
                        Layout.fillWidth: true
                        textStyle: "bodySmall"
                        color: Vr.accentStrong
                        text: "🎁 Подарок от друга — работает только в приложении на этом устройстве"
                    }
                    RowLayout {
                        Layout.topMargin: 6
                        spacing: 8
                        VrFilledButton {
                            objectName: "card-renew"
                            enabled: !tab.st.busy
                            text: card.modelData.renewText
                            onClicked: tab.st.renew(card.index)
                        }
                        VrTextButton {
                            objectName: "card-stop-auto-renew"
                            visible: card.modelData.autoRenew
                            enabled: !tab.st.busy
                            text: "Отключить автопродление"
                            onClicked: tab.st.tapStopAutoRenew(card.index)
                        }
                    }
                }
            }
        }

        VrFilledButton {
            objectName: "buy-subscription"
            Layout.fillWidth: true
            enabled: !tab.st.busy
            text: "Купить подписку"
            onClicked: tab.st.buy()
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                Shape {
                    objectName: "plus-icon"
                    implicitWidth: 20
                    implicitHeight: 20
                    ShapePath {
                        strokeColor: Vr.onAction
                        strokeWidth: 2
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathSvg { path: "M10 3 L10 17 M3 10 L17 10" }
                    }
                }
                Text {
                    text: "Купить подписку"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: Vr.onAction
                }
                Item { Layout.fillWidth: true }
            }
        }
        VrText {
            objectName: "card-note"
            Layout.fillWidth: true
            textStyle: "bodySmall"
            color: Vr.textMuted
            text: "При оплате картой включается автопродление."
        }
    }

    VrDialog {
        id: confirmDialog
        objectName: "stop-auto-renew-dialog"
        parent: Overlay.overlay
        title: "Отключить автопродление?"
        width: Math.min(360, tab.width - 32)
        contentItem: VrText {
            objectName: "stop-auto-renew-text"
            text: tab.st.confirmText
        }
        footer: DialogButtonBox {
            background: null
            VrTextButton {
                objectName: "stop-auto-renew-cancel"
                text: "Отмена"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            VrFilledButton {
                objectName: "stop-auto-renew-confirm"
                text: "Отключить"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: tab.st.answer(true)
        // Cancelled or dismissed: no answer, which stops the switch-off.
        onClosed: tab.st.answer(false)
    }

    VrSheet {
        id: sheet
        objectName: "plan-sheet"
        parent: Overlay.overlay
        implicitHeight: sheetColumn.implicitHeight + 40
        onClosed: tab.st.choose(-1)

        ColumnLayout {
            id: sheetColumn
            x: 16
            y: 20
            width: sheet.width - 32
            spacing: 8

            VrText {
                objectName: "sheet-title"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                textStyle: "titleLarge"
                font.weight: Font.Bold
                text: tab.st.sheetTitle
            }
            RowLayout {
                objectName: "bonus-row"
                visible: tab.st.bonusShown
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    VrText {
                        objectName: "bonus-title"
                        Layout.fillWidth: true
                        text: tab.st.bonusTitle
                    }
                    VrText {
                        Layout.fillWidth: true
                        textStyle: "bodySmall"
                        color: Vr.textMuted
                        text: "При оплате картой, минимум 1 ₽ — своими"
                    }
                }
                VrSwitch {
                    objectName: "bonus-switch"
                    checked: tab.st.useBonus
                    onToggled: tab.st.useBonus = checked
                }
            }
            Repeater {
                model: tab.st.planRows

                ItemDelegate {
                    id: row

                    required property var modelData
                    required property int index

                    objectName: "plan-" + index
                    Layout.fillWidth: true
                    padding: 12
                    onClicked: tab.st.choose(index)
                    background: Rectangle {
                        radius: 12
                        color: Vr.surface
                        border.width: 1
                        border.color: Vr.border
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            VrText {
                                objectName: "plan-title"
                                Layout.fillWidth: true
                                font.weight: Font.DemiBold
                                text: row.modelData.title
                            }
                            VrText {
                                objectName: "plan-note"
                                visible: row.modelData.note !== ""
                                Layout.fillWidth: true
                                textStyle: "bodySmall"
                                color: Vr.textMuted
                                text: row.modelData.note
                            }
                        }
                        ColumnLayout {
                            spacing: 0
                            VrText {
                                objectName: "plan-price"
                                visible: row.modelData.price !== ""
                                Layout.alignment: Qt.AlignRight
                                wrapMode: Text.NoWrap
                                font.weight: Font.DemiBold
                                text: row.modelData.price
                            }
                            VrText {
                                objectName: "plan-label"
                                Layout.alignment: Qt.AlignRight
                                wrapMode: Text.NoWrap
                                readonly property bool struck: row.modelData.price !== ""
                                font.pixelSize: struck ? 12 : 15
                                font.weight: struck ? Font.Normal : Font.DemiBold
                                font.strikeout: struck
                                color: struck ? Vr.textMuted : Vr.text
                                text: row.modelData.label
                            }
                        }
                    }
                }
            }
        }
    }
}
