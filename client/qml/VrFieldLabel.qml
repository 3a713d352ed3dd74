// The label above an input field.
import QtQuick
import Vostrel

Text {
    color: Vr.textSecondary
    font.pixelSize: 15
    font.weight: Font.Medium
    wrapMode: Text.Wrap
}
