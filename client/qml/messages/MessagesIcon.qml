// Line icons of the messages area on a 24-unit grid: push-pin, megaphone, chat, pencil, paper plane.
import QtQuick
import QtQuick.Shapes

Item {
    id: icon

    property string name
    property color color
    property real size: 24

    readonly property var paths: ({
        "pin": "M9 3 L15 3 M10 3 L10 10 L6 14 L18 14 L14 10 L14 3 M12 14 L12 21",
        "megaphone": "M3 10 L3 14 L7 14 L16 19 L16 5 L7 10 Z M7 14 L8 20 L11 20 L10 15.5 M19 9 C20.5 10.5 20.5 13.5 19 15",
        "chat": "M4 5 L20 5 L20 16 L10 16 L6 20 L6 16 L4 16 Z M8 9 L16 9 M8 12 L13 12",
        "pencil": "M4 20 L5 15 L16 4 L20 8 L9 19 Z M14 6 L18 10",
        "send": "M3 11 L21 3 L14 21 L11 13 Z M11 13 L21 3"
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
