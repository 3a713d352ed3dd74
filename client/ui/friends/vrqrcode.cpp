// Encodes the text with libqrencode once per change and paints the modules at the item's size.
#include "vrqrcode.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>
#include <qrencode.h>

namespace vostrel {

VrQrCode::VrQrCode(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void VrQrCode::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    width_ = 0;
    dark_.clear();
    if (!text.isEmpty()) {
        const QByteArray utf8 = text.toUtf8();
        // Byte mode keeps the text exactly as given; a text too long for any version encodes to nothing.
        std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
            QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L), &QRcode_free);
        if (code) {
            width_ = code->width;
            dark_.resize(width_ * width_);
            for (int i = 0; i < width_ * width_; ++i)
                dark_.setBit(i, code->data[i] & 1);
        }
    }
    Q_EMIT textChanged();
    update();
}

void VrQrCode::setMargin(qreal margin) {
    if (qFuzzyCompare(margin, margin_))
        return;
    margin_ = margin;
    Q_EMIT marginChanged();
    update();
}

void VrQrCode::paint(QPainter* painter) {
    if (width_ == 0)
        return;
    const qreal side = std::min(width(), height());
    const qreal cell = (side - 2 * margin_) / width_;
    if (cell <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(QRectF(0, 0, side, side), Qt::white);
    // Edges on rounded positions: neighbouring modules meet without seams.
    auto edge = [&](int i) { return std::round(margin_ + i * cell); };
    for (int y = 0; y < width_; ++y)
        for (int x = 0; x < width_; ++x)
            if (dark(x, y))
                painter->fillRect(QRectF(QPointF(edge(x), edge(y)), QPointF(edge(x + 1), edge(y + 1))), Qt::black);
}

}  // namespace vostrel
