// The connection tab: a column that can always be pulled to reload, with the update banner, the empty
// or offline view, or the key picker, the connect button, the status and the lines under it, and the offline notice.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vostrel

Flickable {
    id: tab

    required property HomeScreenState screenState
    readonly property var st: screenState

    objectName: "connection-tab"
    contentWidth: width
    // One pixel taller than the view at least, so that it scrolls and pulls even when it fits.
    contentHeight: Math.max(height + 1, column.implicitHeight + 48)
    boundsBehavior: Flickable.DragOverBounds
    clip: true
    onDragEnded: if (contentY < -72) st.pullRefresh()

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
        height: Math.max(implicitHeight, tab.height - 48)
        spacing: 12

        // A newer release: required ones in the warning look, the others in the success look.
        Rectangle {
            id: updateBanner
            objectName: "update-banner"
            visible: tab.st.updateShown
            readonly property color foreground: tab.st.updateRequired ? Vr.warning : Vr.accentStrong
            Layout.fillWidth: true
            implicitHeight: bannerColumn.implicitHeight + 24
            radius: 14
            color: tab.st.updateRequired ? Vr.warningSoft : Vr.accentSoft

            ColumnLayout {
                id: bannerColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 12
                spacing: 8
                VrText {
                    objectName: "update-title"
                    Layout.fillWidth: true
                    font.weight: Font.Medium
                    color: updateBanner.foreground
                    text: tab.st.updateTitle
                }
                VrText {
                    objectName: "update-notes"
                    visible: tab.st.updateNotes !== ""
                    Layout.fillWidth: true
                    font.pixelSize: 12
                    color: updateBanner.foreground
                    text: tab.st.updateNotes
                }
                VrFilledButton {
                    objectName: "update"
                    visible: !tab.st.updating
                    text: "Обновить"
                    onClicked: tab.st.tapUpdate()
                }
                ProgressBar {
                    objectName: "update-progress"
                    visible: tab.st.updating
                    Layout.fillWidth: true
                    indeterminate: tab.st.updateProgress <= 0
                    value: tab.st.updateProgress
                    Material.accent: Vr.accent
                }
                VrText {
                    objectName: "update-error"
                    visible: tab.st.updateError !== ""
                    Layout.fillWidth: true
                    color: Vr.danger
                    text: tab.st.updateError
                }
            }
        }

        // The empty view: no keys yet, or none could be loaded.
        ColumnLayout {
            objectName: "empty-view"
            visible: !tab.st.hasKeys
            Layout.fillWidth: true
            Layout.topMargin: 48
            spacing: 12
            VrText {
                objectName: "empty-title"
                Layout.fillWidth: true
                textStyle: "titleLarge"
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                text: tab.st.emptyTitle
            }
            VrText {
                objectName: "empty-text"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                color: Vr.textMuted
                text: tab.st.emptyText
            }
            VrFilledButton {
                objectName: "buy"
                visible: !tab.st.offline
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: "Оформить подписку"
                onClicked: tab.st.tabIndex = 1
            }
            VrTextButton {
                objectName: "invite-code"
                visible: tab.st.inviteCodeOffered
                Layout.alignment: Qt.AlignHCenter
                text: "Есть код от друга?"
                onClicked: codeDialog.open()
            }
        }

        ComboBox {
            id: picker
            objectName: "key-picker"
            visible: tab.st.hasKeys && tab.st.pickerShown
            enabled: tab.st.pickerEnabled
            Layout.fillWidth: true
            model: tab.st.keyNames
            currentIndex: tab.st.keyIndex
            onActivated: index => tab.st.selectKey(index)
            background: Rectangle {
                implicitHeight: 48
                radius: 12
                color: Vr.surface
                border.width: 1
                border.color: Vr.border
            }
        }

        PowerButton {
            visible: tab.st.hasKeys
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            on: tab.st.on
            connecting: tab.st.connecting
            onTapped: tab.st.tapConnect()
        }

        Text {
            objectName: "vpn-state"
            visible: tab.st.hasKeys
            Layout.fillWidth: true
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            text: tab.st.statusTitle
            font.pixelSize: 26
            font.weight: Font.Bold
            color: tab.st.on ? Vr.accentStrong : Vr.text
        }

        // The lines under the status.
        VrText {
            objectName: "status"
            visible: tab.st.hasKeys && tab.st.failure !== ""
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Vr.danger
            text: tab.st.failure
        }
        VrTextButton {
            objectName: "write-support"
            visible: tab.st.hasKeys && tab.st.failure !== ""
            Layout.alignment: Qt.AlignHCenter
            text: "Написать в поддержку"
            onClicked: tab.st.tabIndex = 3
        }
        VrText {
            objectName: "hint"
            visible: tab.st.hasKeys && tab.st.hint !== ""
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Vr.textMuted
            text: tab.st.hint
        }
        VrText {
            objectName: "route"
            visible: tab.st.hasKeys && tab.st.routeLine !== ""
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: Vr.textMuted
            text: tab.st.routeLine
        }
        Row {
            objectName: "traffic"
            visible: tab.st.hasKeys && tab.st.trafficShown
            Layout.alignment: Qt.AlignHCenter
            spacing: 16
            VrText { objectName: "rx"; color: Vr.textMuted; text: tab.st.rxText; wrapMode: Text.NoWrap }
            VrText { objectName: "tx"; color: Vr.textMuted; text: tab.st.txText; wrapMode: Text.NoWrap }
        }
        Flow {
            objectName: "labels"
            visible: tab.st.hasKeys && tab.st.labels.length > 0
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: column.width
            Layout.preferredWidth: Math.min(column.width, implicitWidthOf(tab.st.labels))
            spacing: 6
            function implicitWidthOf(labels) {
                let w = 0;
                for (let i = 0; i < children.length; ++i)
                    if (children[i].objectName === "label")
                        w += children[i].width + spacing;
                return Math.max(0, w - spacing);
            }
            Repeater {
                model: tab.st.labels
                Rectangle {
                    required property string modelData
                    objectName: "label"
                    width: pill.implicitWidth + 20
                    height: pill.implicitHeight + 8
                    radius: height / 2
                    color: Vr.surface
                    border.width: 1
                    border.color: Vr.border
                    Text {
                        id: pill
                        anchors.centerIn: parent
                        text: parent.modelData
                        color: Vr.textSecondary
                        font.pixelSize: 12
                    }
                }
            }
        }

        HomeNotice {
            objectName: "offline-notice"
            visible: tab.st.hasKeys && tab.st.offline
            Layout.fillWidth: true
            Layout.topMargin: 8
            icon: "cloud-off"
            title: "Нет связи с сервером"
            body: "Пробуем снова…"
            action: "Повторить"
            onTriggered: tab.st.reload()
        }

        // What follows sits at the bottom of the visible area when the content is short.
        Item { Layout.fillHeight: true }
    }

    VrDialog {
        id: codeDialog
        objectName: "invite-code-dialog"
        parent: Overlay.overlay
        title: "Код от друга"
        width: Math.min(360, tab.width - 32)
        onOpened: codeField.forceActiveFocus()
        contentItem: VrField {
            id: codeField
            objectName: "invite-code-field"
            hint: "Например, AB12CD34"
        }
        footer: DialogButtonBox {
            background: null
            VrTextButton {
                text: "Отмена"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            VrTextButton {
                objectName: "invite-code-apply"
                text: "Применить"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: tab.st.applyInviteCode(codeField.text)
        onClosed: codeField.text = ""
    }
}
