// Build tool: draws the tray icons "on.ico" (the green logo) and "off.ico" (the logo in grey) into a folder.
#include "logo.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <cstdio>

namespace {

QByteArray png(int size, const QColor& fill) {
    // Premultiplied ARGB with a transparent fill leaves everything outside the logo fully
    // transparent in the saved PNG.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so painting has ended before the image is saved.
        QPainter painter(&image);
        vostrel::paintLogo(painter, QSizeF(size, size), fill);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void put16(QByteArray& out, quint16 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 2);
}
void put32(QByteArray& out, quint32 v) {
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

// An ICO file whose images are PNG-compressed, one per size.
bool writeIco(const QString& path, const QColor& fill) {
    const QList<int> sizes{16, 20, 24, 32, 40, 48, 64, 256};
    QList<QByteArray> images;
    for (int size : sizes)
        images.append(png(size, fill));
    QByteArray out;
    // ICO header: a reserved zero, type 1 for an icon, then the image count, all little-endian.
    put16(out, 0);
    put16(out, 1);
    put16(out, quint16(sizes.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per size. With 8 sizes, the
    // first PNG sits at 6 + 128 = 134.
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // Width and height are single bytes, so 256 is written as 0, which the ICO format reads as
        // 256.
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(0));
        out.append(char(0));
        put16(out, 1);
        put16(out, 32);
        // Byte size and file offset of this image. The offset then advances so the PNGs, appended
        // in the same order below, lie back to back.
        put32(out, quint32(images[i].size()));
        put32(out, offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray& image : images)
        out.append(image);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trayicons <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders. The || chain stops at the first failure, which
    // exits with 1; a wrong argument count exits with 2.
    if (!QDir().mkpath(dir.path()) || !writeIco(dir.filePath(QStringLiteral("on.ico")), vostrel::kLogoGreen) ||
        !writeIco(dir.filePath(QStringLiteral("off.ico")), QColor::fromRgba(0xFF8B96AC))) {
        std::fprintf(stderr, "trayicons: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
