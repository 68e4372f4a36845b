#pragma once

// A page as a scanner gives it: A4 at 300 dpi (2480 × 3508 pixels), lines of dark "words" on
// paper that is not quite white, so that it compresses as a scan does (about 1 MB as JPEG) and
// costs a decoder what a scan costs. The same page for the same seed.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <random>

namespace ScannedPage {

constexpr int a4Width = 2480;
constexpr int a4Height = 3508;

inline QImage a4Page(unsigned seed = 1)
{
    QImage page(a4Width, a4Height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    // The paper's grain.
    for (int y = 0; y < a4Height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < a4Width; ++x) {
            const int grey = 236 + int(random() % 12);
            row[x] = qRgb(grey, grey, grey - 4);
        }
    }
    QPainter painter(&page);
    constexpr int margin = 240;
    constexpr int lineHeight = 60;
    for (int y = margin; y < a4Height - margin; y += lineHeight) {
        for (int x = margin; x < a4Width - margin;) {
            const int word = 40 + int(random() % 160);
            const int shade = 20 + int(random() % 60);
            painter.fillRect(x, y, std::min(word, a4Width - margin - x), 34, QColor(shade, shade, shade + 10));
            x += word + 24;
        }
    }
    painter.end();
    return page;
}

inline QByteArray encoded(const QImage& page, const char* format, int quality = 85)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, format, quality);
    return bytes;
}

// The page as a JPEG, and as a PNG.
inline QByteArray a4Jpeg(unsigned seed = 1)
{
    return encoded(a4Page(seed), "JPG");
}
inline QByteArray a4Png(unsigned seed = 1)
{
    return encoded(a4Page(seed), "PNG", -1);
}

}  // namespace ScannedPage
