// The home screen: the wordmark app bar, the body of the selected tab, the tab bar along the bottom.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vostrel

Page {
    id: page

    required property HomeScreenState screenState

    objectName: "home-screen"
    background: Rectangle { color: Vr.background }
    header: VrAppBar {
        titleItem: Component { VrWordmark {} }
    }
    footer: HomeTabBar {
        selected: page.screenState.tabIndex
        unread: page.screenState.unread
        onTapped: index => page.screenState.tabIndex = index
    }

    BusyIndicator {
        objectName: "home-loading"
        anchors.centerIn: parent
        visible: page.screenState.loading
        running: visible
        Material.accent: Vr.accent
    }
    // Index 0 and any index without a tab of its own show the connection tab.
    ConnectionTab {
        anchors.fill: parent
        visible: !page.screenState.loading && !(page.screenState.tabIndex >= 1 && page.screenState.tabIndex <= 4)
        screenState: page.screenState
    }
    // The other tabs' bodies, each a view of the module named in the list and handed this screen's
    // state as `home`; switching tabs makes a fresh body, as it does the tab's own state.
    Item {
        objectName: "tab-body-" + page.screenState.tabIndex
        anchors.fill: parent
        visible: !page.screenState.loading && page.screenState.tabIndex >= 1 && page.screenState.tabIndex <= 4

        Loader {
            id: tabBody

            readonly property var names: ["", "SubscriptionsTab", "FriendsTab", "MessagesTab", "SettingsTab"]
            readonly property int index: parent.visible ? page.screenState.tabIndex : 0

            anchors.fill: parent
            onIndexChanged: {
                if (index >= 1 && index <= 4)
                    setSource(Qt.resolvedUrl(names[index] + ".qml"), { home: page.screenState })
                else
                    source = ""
            }
        }
    }
}
