# The settings tab: account, password, autoconnect, theme, version and update check, sign-out.
set(settings_qml SettingsTab SettingsRow SettingsIcon)
set(settings_sources settings/settingstabstate.cpp settings/settingstabstate.h)
set(settings_tests settings_state_test settings_view_test)
