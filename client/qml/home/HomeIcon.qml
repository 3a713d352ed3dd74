// Line icons of the home screen, drawn on a 24-unit grid: power, card, gift, bubble, sliders, cloud-off.
import QtQuick
import QtQuick.Shapes

Item {
    id: icon

    property string name
    property color color
    property real size: 24

    readonly property var paths: ({
        "power": "M12 3 L12 12 M7.05 6.3 A7.5 7.5 0 1 0 16.95 6.3",
        "card": "M3 6 L21 6 L21 18 L3 18 Z M3 10 L21 10 M6 15 L10 15",
        "gift": "M4 10 L20 10 L20 20 L4 20 Z M3 7 L21 7 L21 10 L3 10 Z M12 7 L12 20 M12 7 C10 3 6 4 8 7 M12 7 C14 3 18 4 16 7",
        "bubble": "M4 5 L20 5 L20 16 L10 16 L6 20 L6 16 L4 16 Z",
        "sliders": "M4 7 L20 7 M4 12 L20 12 M4 17 L20 17 M9 5 L9 9 M15 10 L15 14 M7 15 L7 19",
        "cloud-off": "M7 18 L17 18 A4 4 0 0 0 17.5 10 A6 6 0 0 0 6.5 9 A4.5 4.5 0 0 0 7 18 M3 3 L21 21"
    })

    implicitWidth: size
    implicitHeight: size

    Shape {
        width: 24
        height: 24
        scale: icon.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: icon.color
            strokeWidth: 1.8
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.paths[icon.name] || "" }
        }
    }
}
