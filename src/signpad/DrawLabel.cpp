/*
 * Writes one text straight into the pixels of an existing image, so every holder of that shared
 * image sees it. The fractions become a pixel corner, a font is built from family, size and style,
 * and a painter limited to this call does the drawing.
 */
#include "signpad/DrawLabel.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QtGlobal>

#include "base/LogFormat.h"

namespace TORVEX {
namespace SignPad {

void draw_label(const Bitmap& image, const std::u16string& text, unsigned font_size, const std::u16string& font_family,
                std::pair<double, double> position, const Color& color, int style)
{
    if (!image || image->isNull())
        return;
    if (position.first < 0 || position.first > 1 || position.second < 0 || position.second > 1)
        logFormat(QtCriticalMsg, "Signpad lib: Wrong WLabel relative postion! Values for shoud range from 0 to 1");
    // On an image of 800 by 480, (0.25, 0.5) gives the corner (200, 240). Values outside the range
    // arrive here too, since the check above only logs.
    const float x = static_cast<float>(image->width() * position.first);
    const float y = static_cast<float>(image->height() * position.second);

    QFont font;
    const QString family = QString::fromStdU16String(font_family);
    // Qt silently substitutes another font for a family it lacks, so the name is looked up first;
    // without a match the hint steers that choice.
    if (QFontDatabase().families().contains(family, Qt::CaseInsensitive))
        font.setFamily(family);
    else
        font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(font_size);
    switch (style) {
        case 0:
            break;
        case 1:
            font.setBold(true);
            break;
        case 2:
            font.setItalic(true);
            break;
        case 3:
            font.setBold(true);
            font.setItalic(true);
            break;
        case 4:
            font.setUnderline(true);
            break;
        default:
            logFormat(QtWarningMsg, "SignPad lib: Font style does not exist in gdiplus. Regular font style used!");
            break;
    }
    font.setStyleStrategy(QFont::NoAntialias);

    QPainter painter(image.get());
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(font);
    painter.setPen(QColor(color.red, color.green, color.blue, 0xFF));
    // The position is the text's top-left corner; Qt draws from the base line.
    painter.drawText(QPointF(x, y + QFontMetricsF(font).ascent()), QString::fromStdU16String(text));
    painter.end();
}

}  // namespace SignPad
}  // namespace TORVEX
