// The settings tab: account and password, autoconnect, theme, version with the update check, sign-out.
import QtQuick
import QtQuick.Layouts
import Vostrel

Flickable {
    id: tab

    required property HomeScreenState home

    objectName: "settings-tab"
    contentWidth: width
    contentHeight: column.implicitHeight + 48
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    SettingsTabState {
        id: st
        home: tab.home
    }

    component Heading: VrText {
        Layout.fillWidth: true
        Layout.topMargin: 12
        Layout.leftMargin: 4
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 1.2
        font.capitalization: Font.AllUppercase
        color: Vr.textMuted
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: tab.width - 32
        spacing: 8

        Heading { objectName: "heading-account"; text: "Аккаунт" }
        SettingsRow {
            objectName: "account"
            Layout.fillWidth: true
            icon: "person"
            title: st.accountTitle
            subtitle: st.accountSubtitle
            tappable: false
        }
        SettingsRow {
            objectName: "password"
            Layout.fillWidth: true
            icon: "password"
            title: "Задать или сменить пароль"
            subtitle: "Через код на почту"
            onTapped: st.tapPassword()
        }

        Heading { objectName: "heading-connection"; text: "Подключение" }
        SettingsRow {
            objectName: "autoconnect-row"
            Layout.fillWidth: true
            icon: "power"
            title: "Подключаться автоматически"
            subtitle: "При включении компьютера — к последнему ключу"
            tappable: false
            VrSwitch {
                id: autoSwitch
                objectName: "autoconnect"
                checked: st.autoconnect
                enabled: st.autoconnectKnown
                onToggled: {
                    st.switchAutoconnect(checked)
                    // The switch shows the setting, which changes only once the service took it.
                    checked = Qt.binding(() => st.autoconnect)
                }
            }
        }

        Heading { objectName: "heading-look"; text: "Оформление" }
        VrSegmented {
            objectName: "theme"
            Layout.fillWidth: true
            items: [
                { value: 0, label: "Авто", key: "theme-system" },
                { value: 1, label: "Светлая", key: "theme-light" },
                { value: 2, label: "Тёмная", key: "theme-dark" }
            ]
            selected: st.themeMode
            callback: mode => st.tapTheme(mode)
        }

        Heading { objectName: "heading-about"; text: "О приложении" }
        SettingsRow {
            objectName: "version"
            Layout.fillWidth: true
            icon: "info"
            title: st.versionTitle
            subtitle: st.versionSubtitle
            tappable: false
        }
        SettingsRow {
            objectName: "check-update"
            Layout.fillWidth: true
            icon: "update"
            title: "Проверить обновления"
            onTapped: st.tapCheckUpdate()
        }

        SettingsRow {
            objectName: "sign-out"
            Layout.fillWidth: true
            Layout.topMargin: 12
            icon: "logout"
            title: "Выйти"
            titleColor: Vr.danger
            onTapped: st.tapSignOut()
        }
    }
}
