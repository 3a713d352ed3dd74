// The brand logo: a green rounded square with a white check mark, for the views and the tray icons.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace vostrel {

inline const QColor kLogoGreen = QColor::fromRgba(0xFF2FB765);

// The logo's geometry in a w × h box with its origin at the top left.
struct LogoGeometry {
    QRectF square;
    qreal cornerRadius;
    QPainterPath check;  // open path of three points
    qreal strokeWidth;
};
LogoGeometry logoGeometry(QSizeF size);

// Draws the logo into the box at the painter's origin; fill is the square's colour.
void paintLogo(QPainter& painter, QSizeF size, const QColor& fill = kLogoGreen);

// VrLogo in the views: the logo in a square of `size`.
class VrLogo : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)

public:
    explicit VrLogo(QQuickItem* parent = nullptr);
    qreal size() const { return size_; }
    void setSize(qreal size);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sizeChanged();

private:
    qreal size_ = 0;
};

}  // namespace vostrel
