// The set-password screen: prove the e-mail with a code when needed, then the new password twice.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrel

Page {
    id: page

    required property SetPasswordScreenState screenState

    objectName: "set-password-screen"
    background: Rectangle { color: Vr.background }
    header: VrAppBar {
        title: page.screenState.title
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

            VrText {
                visible: page.screenState.alreadyVerified
                Layout.fillWidth: true
                text: "Почта подтверждена. Задайте пароль, чтобы в следующий раз входить без кода из письма."
            }

            // Proven: the new password twice.
            VrFieldLabel {
                visible: page.screenState.verified
                text: "Новый пароль"
            }
            VrField {
                objectName: "new-password"
                visible: page.screenState.verified
                Layout.fillWidth: true
                echoMode: TextInput.Password
                text: page.screenState.newPassword
                onTextEdited: page.screenState.newPassword = text
            }
            VrText {
                visible: page.screenState.verified
                textStyle: "bodySmall"
                text: "Не короче 8 символов"
                color: Vr.textMuted
            }
            VrFieldLabel {
                visible: page.screenState.verified
                text: "Ещё раз"
            }
            VrField {
                objectName: "repeat"
                visible: page.screenState.verified
                Layout.fillWidth: true
                echoMode: TextInput.Password
                text: page.screenState.repeat
                onTextEdited: page.screenState.repeat = text
            }
            VrFilledButton {
                objectName: "save"
                visible: page.screenState.verified
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "Сохранить"
                enabled: !page.screenState.busy
                onClicked: page.screenState.pressSave()
            }
            VrTextButton {
                objectName: "later"
                visible: page.screenState.verified && page.screenState.alreadyVerified
                Layout.alignment: Qt.AlignHCenter
                text: "Позже"
                onClicked: page.screenState.skip()
            }

            // Not proven yet: a recovery code first.
            VrText {
                visible: !page.screenState.verified
                Layout.fillWidth: true
                text: "Пришлём код на " + page.screenState.email + ", затем зададите новый пароль."
            }
            VrFilledButton {
                objectName: "send-code"
                visible: !page.screenState.verified && !page.screenState.codeSent
                Layout.fillWidth: true
                text: "Прислать код"
                enabled: !page.screenState.busy
                onClicked: page.screenState.pressSendCode()
            }
            VrFieldLabel {
                visible: !page.screenState.verified && page.screenState.codeSent
                text: "Код из письма"
            }
            VrField {
                objectName: "code"
                visible: !page.screenState.verified && page.screenState.codeSent
                Layout.fillWidth: true
                inputMethodHints: Qt.ImhDigitsOnly
                text: page.screenState.code
                onTextEdited: page.screenState.code = text
            }
            VrFilledButton {
                objectName: "check-code"
                visible: !page.screenState.verified && page.screenState.codeSent
                Layout.fillWidth: true
                text: "Дальше"
                enabled: !page.screenState.busy
                onClicked: page.screenState.pressCheckCode()
            }

            ProgressBar {
                objectName: "progress"
                visible: page.screenState.busy
                Layout.fillWidth: true
                indeterminate: true
            }
            VrText {
                objectName: "info"
                visible: page.screenState.infoLine.length > 0
                Layout.fillWidth: true
                text: page.screenState.infoLine
            }
            Text {
                objectName: "error"
                visible: page.screenState.errorLine.length > 0
                Layout.fillWidth: true
                text: page.screenState.errorLine
                color: Vr.danger
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
        }
    }
}
