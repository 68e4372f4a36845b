/*
 * Converts pen positions for the signing window: from the screen to window pixels, from there to
 * the signing area, with tests of whether a point lies inside. A rotated pad is handled by a half
 * turn about the window's centre. The window's timer is stopped when the window goes.
 */
#include "signpad/gui/CaptureWidget.h"

#include "signpad/TabletManager.h"

namespace TORVEX {
namespace SignPad {

CaptureWidget::CaptureWidget(const std::shared_ptr<TabletManager>& manager, const WindowRect& rect,
                             std::vector<std::shared_ptr<Button>> buttons, std::pair<float, float> display_origin,
                             const RelativeRect& area, unsigned timeout_ms)
    : WidgetWindow(manager, rect, std::move(buttons), area, 1),
      display_origin(display_origin),
      timer(DeadlineTimer::create(manager)),
      timeout_ms(timeout_ms)
{
}

CaptureWidget::~CaptureWidget()
{
    timer->stop();
}

void CaptureWidget::map_point(const PenData& point, float& out_x, float& out_y, const RelativeRect& source_area,
                              std::pair<int, int> source_size, bool source_rotated) const
{
    WidgetWindow::map_point(point, out_x, out_y, source_area, source_size, source_rotated);
    if (source_rotated) {
        const auto [w, h] = size();
        out_x = w - out_x;
        out_y = h - out_y;
    }
}

std::pair<float, float> CaptureWidget::to_window(std::pair<float, float> p) const
{
    // With the window at (100, 50) and 400 x 200 in size, screen point (150, 70) becomes (50, 20),
    // or (350, 180) when rotated.
    const auto [px, py] = position();
    float x = p.first - px;
    float y = p.second - py;
    if (rotated) {
        const auto [w, h] = size();
        x = w - x;
        y = h - y;
    }
    return {x, y};
}

std::pair<float, float> CaptureWidget::to_signing_area(std::pair<float, float> p) const
{
    const auto [w, h] = size();
    return {static_cast<float>(p.first - w * area.x), static_cast<float>(p.second - h * area.y)};
}

bool CaptureWidget::in_signing_area(std::pair<float, float> p) const
{
    const auto [w, h] = size();
    // Takes a point already relative to the signing area. The left and top edges count as inside,
    // the right and bottom ones do not.
    return p.first >= 0 && p.first < w * area.width && p.second >= 0 && p.second < h * area.height;
}

bool CaptureWidget::in_client_area(std::pair<float, float> p) const
{
    const auto [w, h] = size();
    return p.first > 0 && p.first < w && p.second > 0 && p.second < h;
}

}  // namespace SignPad
}  // namespace TORVEX
