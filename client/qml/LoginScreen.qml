// The sign-in screen: one centred card with the logo, the mode control, the fields and the buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrel

Page {
    id: page

    required property LoginScreenState screenState

    objectName: "login-screen"
    background: Rectangle { color: Vr.background }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.height + 48)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        VrCard {
            id: card
            width: Math.min(420, scroller.width - 32)
            height: column.implicitHeight + 48
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(24, (scroller.height - height) / 2)

            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 12

                VrLogo {
                    size: 72
                    Layout.preferredWidth: 72
                    Layout.preferredHeight: 72
                    Layout.alignment: Qt.AlignHCenter
                }
                VrText {
                    Layout.fillWidth: true
                    textStyle: "headlineSmall"
                    text: "Вострель"
                    horizontalAlignment: Text.AlignHCenter
                }
                VrText {
                    Layout.fillWidth: true
                    text: "Вход по почте, как в личном кабинете"
                    color: Vr.textMuted
                    horizontalAlignment: Text.AlignHCenter
                }
                Rectangle {
                    objectName: "gift-banner"
                    visible: page.screenState.giftBanner
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    implicitHeight: gift.implicitHeight + 24
                    radius: 12
                    color: Vr.accentSoft
                    Text {
                        id: gift
                        x: 14
                        y: 12
                        width: parent.width - 28
                        text: "🎁 Вас ждёт подарок от друга: 3 дня бесплатно и 50 ₽. Войдите почтой — подарок закрепится за вами."
                        color: Vr.accentStrong
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        wrapMode: Text.Wrap
                    }
                }
                VrSegmented {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    items: [
                        { value: LoginScreenState.Password, label: "По паролю", key: "mode-password" },
                        { value: LoginScreenState.Code, label: "По коду на почту", key: "mode-code" }
                    ]
                    selected: page.screenState.mode
                    callback: function (value) { page.screenState.mode = value }
                }
                VrFieldLabel {
                    Layout.topMargin: 4
                    text: "Эл. почта"
                }
                VrField {
                    objectName: "email"
                    Layout.fillWidth: true
                    hint: "Введите эл. почту"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: page.screenState.email
                    onTextEdited: page.screenState.email = text
                }
                VrFieldLabel {
                    visible: page.screenState.showPassword
                    text: "Пароль"
                }
                VrField {
                    objectName: "password"
                    visible: page.screenState.showPassword
                    Layout.fillWidth: true
                    hint: "Введите свой пароль"
                    echoMode: TextInput.Password
                    text: page.screenState.password
                    onTextEdited: page.screenState.password = text
                }
                VrFieldLabel {
                    visible: page.screenState.showCode
                    text: "Код из письма"
                }
                VrField {
                    objectName: "code"
                    visible: page.screenState.showCode
                    Layout.fillWidth: true
                    hint: "Введите код"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: page.screenState.code
                    onTextEdited: page.screenState.code = text
                }
                VrFilledButton {
                    objectName: "submit"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    text: page.screenState.submitText
                    busy: page.screenState.busy
                    enabled: !page.screenState.busy
                    onClicked: page.screenState.press()
                }
                Text {
                    objectName: "error"
                    visible: page.screenState.errorLine.length > 0
                    Layout.fillWidth: true
                    text: page.screenState.errorLine
                    color: Vr.danger
                    font.pixelSize: 15
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                VrOutlinedButton {
                    objectName: "buy"
                    Layout.fillWidth: true
                    text: "Нет подписки? Купить"
                    onClicked: page.screenState.buy()
                }
            }
        }
    }
}
