// The app window: title, theme, fonts, the page stack driven by the navigator, floating notices.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vostrel

ApplicationWindow {
    id: window

    required property VostrelApp app
    readonly property var views: ({
        "LoginScreen": loginView,
        "HomeScreen": homeView,
        "SetPasswordScreen": setPasswordView,
        "PurchaseScreen": purchaseView
    })

    // The screens named in `views`, or any other view of the module by its file name.
    function show(view, state, operation) {
        const component = views[view] ?? Qt.resolvedUrl(view + ".qml");
        const page = state ? stack.push(component, { screenState: state }, operation)
                           : stack.push(component, {}, operation);
        if (state)
            app.navigator.attach(state, page);
    }

    title: app.title
    width: 480
    height: 820
    minimumWidth: 360
    minimumHeight: 560
    visible: false
    color: Vr.background
    font.family: Vr.fontFamily
    font.pixelSize: 15
    Material.theme: Vr.dark ? Material.Dark : Material.Light
    Material.primary: Vr.accent
    Material.accent: Vr.accent
    Material.background: Vr.background
    Material.foreground: Vr.text

    Component { id: loginView; LoginScreen {} }
    Component { id: homeView; HomeScreen {} }
    Component { id: setPasswordView; SetPasswordScreen {} }
    Component { id: purchaseView; PurchaseScreen {} }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
    }

    Connections {
        target: window.app.navigator
        function onPushed(view, state) { window.show(view, state, StackView.PushTransition) }
        function onPopped(depth) { stack.pop(stack.get(depth - 1)) }
        function onRootSet(view, state) {
            stack.clear(StackView.Immediate)
            window.show(view, state, StackView.Immediate)
        }
        function onNoticed(text, milliseconds) { notice.show(text, milliseconds) }
    }

    VrSnackBar { id: notice }
}
