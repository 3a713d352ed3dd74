// Line icons of the settings tab, drawn on a 24-unit grid: person, password, power, info, update, logout.
import QtQuick
import QtQuick.Shapes

Item {
    id: icon

    property string name
    property color color
    property real size: 24

    readonly property var paths: ({
        "person": "M12 12 A4 4 0 1 0 12 4 A4 4 0 1 0 12 12 M4 20 C4 15 20 15 20 20",
        "password": "M4 9 L20 9 L20 17 L4 17 Z M8 13 L8 13.1 M12 13 L12 13.1 M16 13 L16 13.1",
        "power": "M12 3 L12 12 M7.05 6.3 A7.5 7.5 0 1 0 16.95 6.3",
        "info": "M12 21 A9 9 0 1 0 12 3 A9 9 0 1 0 12 21 M12 11 L12 17 M12 7.5 L12 7.6",
        "update": "M19 12 A7 7 0 1 1 16.9 7 M17 3 L17 7 L13 7",
        "logout": "M10 4 L5 4 L5 20 L10 20 M10 12 L20 12 M16 8 L20 12 L16 16"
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
