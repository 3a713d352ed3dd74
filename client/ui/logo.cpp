// The brand logo: a green rounded square with a white check mark, for the views and the tray icons.
#include "logo.h"

#include <QPainter>

namespace vostrel {

LogoGeometry logoGeometry(QSizeF size) {
    const qreal w = size.width();
    const qreal h = size.height();
    // Points are fractions of the box; for 100×100 the check runs (22,52) → (42,71) → (79,31).
    QPainterPath check(QPointF(0.22 * w, 0.52 * h));
    check.lineTo(0.42 * w, 0.71 * h);
    check.lineTo(0.79 * w, 0.31 * h);
    // The corner radius (26 at width 100) and the stroke (13) scale with the width only, so a
    // non-square box keeps them tied to its width.
    return {QRectF(QPointF(0, 0), size), 0.26 * w, check, 0.13 * w};
}

void paintLogo(QPainter& painter, QSizeF size, const QColor& fill) {
    const LogoGeometry g = logoGeometry(size);
    // save and restore leave the caller's pen, brush and hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(g.square, g.cornerRadius, g.cornerRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, g.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(g.check);
    painter.restore();
}

VrLogo::VrLogo(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void VrLogo::setSize(qreal size) {
    // Equal sizes return early, so no repaint and no sizeChanged signal.
    if (qFuzzyCompare(size, size_))
        return;
    size_ = size;
    // The implicit size lets layouts give the item a square of this side.
    setImplicitSize(size, size);
    update();
    Q_EMIT sizeChanged();
}

// The item's actual width and height are drawn, not size_, so a layout that resizes the item is
// followed.
void VrLogo::paint(QPainter* painter) { paintLogo(*painter, QSizeF(width(), height())); }

}  // namespace vostrel
