// A card: surface colour, no elevation, corner radius 16 with a border outline.
import QtQuick
import Vostrel

Rectangle {
    radius: 16
    color: Vr.surface
    border.width: 1
    border.color: Vr.border
}
