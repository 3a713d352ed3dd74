// A QR code item: black square modules on white, error correction L, version chosen by the text's length.
#pragma once

#include <QBitArray>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vostrel {

class VrQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // White quiet zone inside the item, in logical pixels.
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
    // Modules along one side of the symbol; 0 when there is nothing to draw.
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

public:
    explicit VrQrCode(QQuickItem* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    qreal margin() const { return margin_; }
    void setMargin(qreal margin);
    int modules() const { return width_; }
    bool dark(int x, int y) const { return dark_.testBit(y * width_ + x); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void textChanged();
    void marginChanged();

private:
    QString text_;
    qreal margin_ = 0;
    int width_ = 0;
    QBitArray dark_;
};

}  // namespace vostrel
