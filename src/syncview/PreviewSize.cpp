/*
 * Computes the preview's width and height from the first screen and the width limit in the
 * settings, and scales a display's size to a given preview width. The functions keep no state.
 */
#include "syncview/PreviewSize.h"

#include <QGuiApplication>
#include <QScreen>
#include <limits>

#include "base/PadWindowSettings.h"

namespace {

constexpr double ScreenShare = 0.7;
constexpr unsigned MinimumPreviewWidth = 200;
constexpr unsigned UnusableSide = 199;

// x truncated towards zero, held inside int's range.
int truncated(double x)
{
    // The negated comparisons also catch NaN, which ends up as the lowest int; converting an
    // out-of-range double directly would be undefined.
    if (!(x > double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (!(x < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return int(x);
}

}  // namespace

QSize PreviewSize::onScreen0()
{
    QScreen* screen = QGuiApplication::screens().value(0);
    if (!screen)
        return QSize(0, 0);
    const QRect g = screen->geometry();
    const int w0 = int(ScreenShare * g.width());
    const int h0 = int(ScreenShare * g.height());
    const unsigned limit = PadWindowSettings::instance().previewWidthLimit;
    // The minimum is applied last and wins over a smaller limit. A 1920x1080 screen gives
    // 1344x756; with a limit of 800 the result is 800x450.
    const int width = int(qMax(qMin(unsigned(w0), limit), MinimumPreviewWidth));
    return QSize(width, (w0 > 0 && h0 > 0) ? qRound(width / (double(w0) / h0)) : 0);
}

bool PreviewSize::scaledToWidth(QSize displaySize, int previewWidth, QSize& size, double& scale)
{
    const int width = displaySize.width();
    const int height = displaySize.height();
    if (!(unsigned(width) > UnusableSide || unsigned(height) > UnusableSide) || width == 0)
        return false;
    // The outputs are written only on success. An 800x480 display shown 400 wide gives scale 0.5
    // and height 240.
    scale = double(previewWidth) / width;
    size = QSize(previewWidth, truncated(scale * height));
    return true;
}
