/*
 * Paints text and pictures into an RGB raster with QPainter. The constructor either allocates the
 * bitmap or leaves it null, and SetFont, DrawImage and ReadPixels do nothing without it. The font
 * and the picture are kept as state: they are set first, then used by later draws at the cursor
 * position.
 */
#include "signing/drawing/SurfaceQt.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <cmath>
#include <cstring>

#include "signing/drawing/DrawingLog.h"
#include "signing/drawing/JpegImage.h"

namespace PDF {

namespace {

// Texts need the font database of a GUI application (the service and its tools have one).
bool fontsAvailable()
{
    // The cast gives null both without an application and with a plain QCoreApplication.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

SurfaceQt::SurfaceQt(double left, double top, double w, double h, unsigned char r, unsigned char g, unsigned char b)
{
    setGeometry(left, top, w, h);
    red = r;
    green = g;
    blue = b;
    // The product is taken in 64 bits and bounds the area as well as the sides: 4096 x 4096 just
    // passes, 16384 x 16384 does not.
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > longestSide || pixelHeight > longestSide ||
        static_cast<long long>(pixelWidth) * pixelHeight > mostPixels) {
        drawingLog("Failed to create DIB section: %d x %d pixels are outside the bounds of an appearance", pixelWidth,
                   pixelHeight);
        // Keeps the pixel size in step with the null bitmap for callers that read it.
        pixelWidth = pixelHeight = 0;
        return;
    }
    bitmap = QImage(pixelWidth, pixelHeight, QImage::Format_RGB888);
    if (bitmap.isNull()) {
        drawingLog("Failed to create DIB section");
        pixelWidth = pixelHeight = 0;
        return;
    }
    bitmap.fill(QColor(red, green, blue));
}

bool SurfaceQt::loadPicture(const std::vector<unsigned char>& jpeg)
{
    // A failed load also drops the earlier picture, so DrawImage then draws nothing.
    picture = jpeg.empty() ? QImage() : decodeJpeg(jpeg.data(), jpeg.size());
    return !picture.isNull();
}

bool SurfaceQt::SetFont(const std::string& face, int size, int styleFlags)
{
    if (!hasBitmap())
        return false;
    if (!fontsAvailable()) {
        drawingLog("Surface: no font database without a GUI application; text is not drawn");
        return false;
    }
    // GDI's negative height: the character height in pixels, floor(size × −72 / 254 × 4).
    const int height = int(std::floor(double(size) * -72.0 / 254.0 * 4.0));
    QFont chosen(QString::fromStdString(face));
    // Rounding down a negative number makes the text larger: size 12 gives -13.6, then -14, so 14
    // pixels. Qt takes no pixel size below 1, hence the lower bound.
    chosen.setPixelSize(std::max(1, -height));
    chosen.setWeight((styleFlags & 1) ? QFont::Bold : QFont::Normal);
    chosen.setItalic((styleFlags & 2) != 0);
    chosen.setUnderline((styleFlags & 4) != 0);
    chosen.setStyleStrategy(QFont::PreferAntialias);
    font = chosen;
    return true;
}

bool SurfaceQt::drawsText() const
{
    return hasBitmap() && fontsAvailable();
}

void SurfaceQt::drawPlainText(const std::u16string& text)
{
    // Checks nothing itself: it needs the bitmap and the fonts that drawsText reports. Qt places
    // text by its baseline, so the ascent is added to the cursor's height.
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The drawing position is the top-left corner of the text's cell.
    painter.drawText(QPointF(cursorX, cursorY + QFontMetricsF(font, &bitmap).ascent()),
                     QString::fromStdU16String(text));
}

void SurfaceQt::DrawImage(int scaleX, int scaleY)
{
    if (!hasBitmap() || picture.isNull())
        return;
    QPainter painter(&bitmap);
    if (scaleX == 100 && scaleY == 100) {
        painter.drawImage(QPoint(cursorX, cursorY), picture);
        return;
    }
    // The scales are percentages and the result is cut to whole pixels: 150 wide at 33 gives 49.
    const long long w = static_cast<long long>(picture.width()) * scaleX / 100;
    const long long h = static_cast<long long>(picture.height()) * scaleY / 100;
    // A side that is negative or shrinks to 0 draws nothing; the upper bound keeps the casts to
    // int exact.
    if (w <= 0 || h <= 0 || w > longestSide * 16LL || h > longestSide * 16LL)
        return;
    // Stretched without smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(cursorX, cursorY, int(w), int(h)), picture);
}

bool SurfaceQt::ReadPixels(unsigned char* buffer, std::size_t length)
{
    if (!hasBitmap())
        return false;
    const std::size_t row = std::size_t(pixelWidth) * 3;
    if (length < row * std::size_t(pixelHeight))
        return false;
    // Copied line by line because QImage pads its lines to 4 bytes while the buffer is packed: 5
    // pixels are 15 bytes of a 16-byte line.
    for (int line = 0; line < pixelHeight; ++line)
        std::memcpy(buffer + row * std::size_t(line), bitmap.constScanLine(line), row);
    return true;
}

}  // namespace PDF
