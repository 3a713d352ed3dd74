// The purchase without an account: plans, e-mail, payment methods, the payment button and its message.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrel

Page {
    id: page

    required property PurchaseScreenState screenState

    objectName: "purchase-screen"
    background: Rectangle { color: Vr.background }
    header: VrAppBar {
        title: "Купить подписку"
        backButton: true
        onBack: page.screenState.back()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: Math.min(520, scroller.width - 40)
            spacing: 12

            VrCard {
                visible: plans.count > 0
                Layout.fillWidth: true
                implicitHeight: planColumn.implicitHeight + 12
                Column {
                    id: planColumn
                    x: 6
                    y: 6
                    width: parent.width - 12
                    Repeater {
                        id: plans
                        model: page.screenState.plans
                        delegate: VrRadioRow {
                            required property var modelData
                            objectName: "plan-" + modelData.code
                            width: planColumn.width
                            title: modelData.title
                            subtitle: modelData.priceLabel
                            selected: modelData.code === page.screenState.chosenPlan
                            onClicked: page.screenState.chosenPlan = modelData.code
                        }
                    }
                }
            }
            VrFieldLabel {
                Layout.topMargin: 4
                text: "Почта"
            }
            VrField {
                objectName: "email"
                Layout.fillWidth: true
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: page.screenState.email
                onTextEdited: page.screenState.email = text
            }
            VrText {
                Layout.fillWidth: true
                textStyle: "bodySmall"
                text: "На неё придёт чек и доступ в личный кабинет"
                color: Vr.textMuted
            }
            VrText {
                objectName: "methods"
                visible: page.screenState.methodsLine.length > 0
                Layout.fillWidth: true
                textStyle: "bodySmall"
                color: Vr.textMuted
                text: page.screenState.methodsLine
            }
            VrFilledButton {
                objectName: "pay"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "Перейти к оплате"
                enabled: !page.screenState.busy
                onClicked: page.screenState.pressBuy()
            }
            VrText {
                objectName: "message"
                visible: page.screenState.message.length > 0
                Layout.fillWidth: true
                text: page.screenState.message
            }
        }
    }
}
