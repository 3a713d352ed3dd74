// An input field: filled, rounded, no outline until focused, hint in the muted colour.
import QtQuick
import QtQuick.Controls
import Vostrel

TextField {
    id: field

    property string hint

    placeholderText: hint
    placeholderTextColor: Vr.textMuted
    color: Vr.text
    selectionColor: Vr.action
    selectedTextColor: Vr.onAction
    font.pixelSize: 16
    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    selectByMouse: true
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 50
        radius: 11
        color: Vr.fieldFill
        border.width: field.activeFocus ? 2 : 0
        border.color: Vr.action
    }
}
