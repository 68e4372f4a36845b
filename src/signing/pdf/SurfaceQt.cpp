#include "signing/pdf/SurfaceQt.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <cmath>
#include <cstring>

#include "base/LogFormat.h"
#include "signing/Base64.h"
#include "signing/pdf/AppearanceText.h"
#include "signing/pdf/JpegImage.h"

namespace PDF {

namespace {

// The Base64 form of a JPEG's first bytes (FF D8 FF).
const char jpegStart[] = "/9j";
constexpr std::size_t shortestJpegText = 11;

// Texts need the font database of a GUI application (the service and its tools have one).
bool fontsAvailable()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

SurfaceQt::SurfaceQt(double left, double top, double w, double h, unsigned char r, unsigned char g,
                     unsigned char b)
{
    setGeometry(left, top, w, h);
    red = r;
    green = g;
    blue = b;
    if (pixelWidth <= 0 || pixelHeight <= 0 || pixelWidth > longestSide || pixelHeight > longestSide ||
        static_cast<long long>(pixelWidth) * pixelHeight > mostPixels) {
        logDebugFormat("Failed to create DIB section: %d x %d pixels are outside the bounds of an appearance",
                       pixelWidth, pixelHeight);
        pixelWidth = pixelHeight = 0;
        return;
    }
    bitmap = QImage(pixelWidth, pixelHeight, QImage::Format_RGB888);
    if (bitmap.isNull()) {
        logDebugFormat("Failed to create DIB section");
        pixelWidth = pixelHeight = 0;
        return;
    }
    bitmap.fill(QColor(red, green, blue));
}

bool SurfaceQt::LoadImage(const std::string& base64Jpeg)
{
    // A new image takes the place of the one held; one that does not load leaves none, so a
    // picture that could not be read is left out instead of repeating the previous one.
    picture = QImage();
    if (base64Jpeg.size() < shortestJpegText || base64Jpeg.compare(0, 3, jpegStart) != 0)
        return false;
    std::vector<unsigned char> bytes;
    base64Decode(base64Jpeg, bytes);
    picture = decodeJpeg(bytes.data(), bytes.size());
    if (picture.isNull()) {
        logDebugFormat("Failed to create the image to be loaded");
        return false;
    }
    return true;
}

bool SurfaceQt::SetFont(const std::string& face, int size, int styleFlags)
{
    if (!hasBitmap())
        return false;
    if (!fontsAvailable()) {
        logDebugFormat("Surface: no font database without a GUI application; text is not drawn");
        return false;
    }
    // GDI's negative height: the character height in pixels, floor(size × −72 / 254 × 4).
    const int height = int(std::floor(double(size) * -72.0 / 254.0 * 4.0));
    QFont chosen(QString::fromStdString(face));
    chosen.setPixelSize(std::max(1, -height));
    chosen.setWeight((styleFlags & 1) ? QFont::Bold : QFont::Normal);
    chosen.setItalic((styleFlags & 2) != 0);
    chosen.setUnderline((styleFlags & 4) != 0);
    chosen.setStyleStrategy(QFont::PreferAntialias);
    font = chosen;
    return true;
}

void SurfaceQt::DrawText(const std::u16string& text, bool issuerOrder, bool compactSerial)
{
    if (!hasBitmap() || !fontsAvailable())
        return;
    const QString expanded = QString::fromStdU16String(expandAppearanceText(*this, text, issuerOrder, compactSerial));
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The drawing position is the top-left corner of the text's cell.
    painter.drawText(QPointF(cursorX, cursorY + QFontMetricsF(font, &bitmap).ascent()), expanded);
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
    const long long w = static_cast<long long>(picture.width()) * scaleX / 100;
    const long long h = static_cast<long long>(picture.height()) * scaleY / 100;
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
    for (int line = 0; line < pixelHeight; ++line)
        std::memcpy(buffer + row * std::size_t(line), bitmap.constScanLine(line), row);
    return true;
}

}  // namespace PDF
