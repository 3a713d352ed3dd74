// The toolkit-style segmented buttons: equal segments, no outline, no check mark; the chosen one on surface.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Vostrel

Row {
    id: group

    // Each item: { value, label, key }.
    property var items: []
    property var selected

    signal chosen(var value)

    spacing: 2

    Repeater {
        model: group.items
        delegate: Button {
            id: segment
            required property var modelData
            readonly property bool isSelected: modelData.value === group.selected
            objectName: modelData.key
            width: (group.width - group.spacing * (group.items.length - 1)) / Math.max(1, group.items.length)
            implicitHeight: 46
            topInset: 0
            bottomInset: 0
            text: modelData.label
            font.pixelSize: 15
            font.weight: Font.Medium
            font.capitalization: Font.MixedCase
            onClicked: group.chosen(modelData.value)
            contentItem: Text {
                text: segment.text
                font: segment.font
                color: segment.isSelected ? Vr.text : Vr.textMuted
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                implicitHeight: 46
                radius: 12
                color: segment.isSelected ? Vr.surface : Vr.fieldFill
            }
        }
    }
}
