// A segmented choice: equal segments on a filled track; the owner holds the value and passes it back in.
pragma ComponentBehavior: Bound

import QtQuick
import Vostrel

Rectangle {
    id: control

    // Each item: { value, label, key } (key: the label's test key).
    property var items: []
    property var selected
    // Called with the new value; null shows the control disabled.
    property var callback: null
    readonly property bool active: typeof callback === "function"

    implicitWidth: 240
    implicitHeight: 46
    radius: 12
    color: Vr.fieldFill

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 4
        Repeater {
            model: control.items
            delegate: Item {
                id: segment
                required property var modelData
                readonly property bool isSelected: modelData.value === control.selected
                width: row.width / Math.max(1, control.items.length)
                height: row.height

                // A soft shadow under the selected segment: black at 8 %, one unit down, a little blur.
                Rectangle {
                    x: -0.5; y: 1; width: parent.width + 1; height: parent.height + 0.5
                    radius: 9.5
                    color: "black"
                    opacity: segment.isSelected ? 0.05 : 0
                    Behavior on opacity { NumberAnimation { duration: 150 } }
                }
                Rectangle {
                    y: 1; width: parent.width; height: parent.height
                    radius: 9
                    color: "black"
                    opacity: segment.isSelected ? 0.08 : 0
                    Behavior on opacity { NumberAnimation { duration: 150 } }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 9
                    color: segment.isSelected ? Vr.surface : Qt.rgba(Vr.surface.r, Vr.surface.g, Vr.surface.b, 0)
                    Behavior on color { ColorAnimation { duration: 150 } }
                }
                Text {
                    objectName: segment.modelData.key
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 16)
                    text: segment.modelData.label
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 15
                    font.weight: segment.isSelected ? Font.DemiBold : Font.Medium
                    color: control.active && segment.isSelected ? Vr.text : Vr.textMuted
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: control.active
                    onClicked: {
                        if (control.active && segment.modelData.value !== control.selected)
                            control.callback(segment.modelData.value)
                    }
                }
            }
        }
    }
}
