/*
 * Maps ink into a window, feeds pointer states to its buttons and reports clicks and moves to the
 * tablet manager. The manager is held weakly and locked at each use, so a click after its end is
 * logged but not sent.
 */
#include "signpad/gui/WidgetWindow.h"

#include <QtGlobal>

#include "base/LogFormat.h"
#include "signpad/MessageEvent.h"
#include "signpad/PadUtilities.h"
#include "signpad/SignpadLog.h"
#include "signpad/TabletManager.h"
#include "signpad/gui/GuiWindow.h"

namespace TORVEX {
namespace SignPad {

// Width and height share one 64-bit word, height in the upper half: 800 x 600 becomes (600 << 32)
// | 800. The uint32 casts keep a negative width from spreading its sign bits over the height.
WidgetWindow::WidgetWindow(const std::weak_ptr<TabletManager>& manager, const WindowRect& rect,
                           std::vector<std::shared_ptr<Button>> buttons, const RelativeRect& area, int is_capture)
    : area(area),
      buttons(std::move(buttons)),
      manager(manager),
      pos_x(rect.x),
      pos_y(rect.y),
      is_capture(is_capture),
      size_word((static_cast<std::uint64_t>(static_cast<std::uint32_t>(rect.height)) << 32) |
                static_cast<std::uint32_t>(rect.width))
{
}

WidgetWindow::~WidgetWindow()
{
    // The GuiWindow is shared and may outlive this object, so it is unregistered here.
    if (gui_window)
        gui_window->unregister();
}

std::pair<int, int> WidgetWindow::size() const
{
    // A single atomic load, so both numbers belong to the same size.
    const std::uint64_t word = size_word;
    return {static_cast<std::int32_t>(word & 0xFFFFFFFFu), static_cast<std::int32_t>(word >> 32)};
}

void WidgetWindow::map_point(const PenData& point, float& out_x, float& out_y, const RelativeRect& source_area,
                             std::pair<int, int> source_size, bool) const
{
    const auto [w, h] = size();
    // Example: an area 0.4 of 800 pixels wide over a source area 0.5 of 1000 gives 320 / 500 =
    // 0.64, so x = 100 lands 64 pixels inside the area. The source sizes must not be zero.
    const double x = (area.width * w) / (source_size.first * source_area.width) * point.x;
    const double y = (area.height * h) / (source_size.second * source_area.height) * point.y;
    out_x = static_cast<float>(area.x * w + x);
    out_y = static_cast<float>(area.y * h + y);
}

void WidgetWindow::set_wnd_pos(int x, int y)
{
    // Compared before pos_x and pos_y are overwritten, so an unchanged position is not reported.
    if (is_capture && (x != pos_x || y != pos_y)) {
        const auto [w, h] = size();
        if (std::shared_ptr<TabletManager> m = manager.lock())
            m->set_signing_area_position(static_cast<int>(w * area.x) + x, y + static_cast<int>(h * area.y));
        else
            logSignpad(2, "WidgetWindow::set_wnd_pos: TabletManager is nullptr! Could not set changed wnd_pos!");
    }
    pos_x = x;
    pos_y = y;
}

void WidgetWindow::set_button_enabled(int id, bool enabled)
{
    for (const auto& b : buttons) {
        if (b->id == id)
            b->set_enabled(enabled);
    }
}

int WidgetWindow::check_buttons(float x, float y, TouchState state, bool inside)
{
    int result = 0;
    // No early exit: every button must see each state, even after one was clicked.
    for (const auto& b : buttons) {
        if (!b->update(x, y, state, inside))
            continue;
        logFormat(QtDebugMsg, "Signpad-lib: check_buttons(): BUTTON pressed: %s", action_type_name(b->id).c_str());
        result = b->count;
        if (std::shared_ptr<TabletManager> m = manager.lock())
            m->push_message(std::make_unique<MessageEvent>(b->id, 1));
    }
    return result;
}

void WidgetWindow::check_buttons(float x, float y, TouchState state)
{
    for (const auto& b : buttons) {
        if (!b->update(x, y, state, false))
            continue;
        logFormat(QtDebugMsg, "Signpad-lib: check_buttons(): render wnd. BUTTON pressed: %s",
                  action_type_name(b->id).c_str());
        if (std::shared_ptr<TabletManager> m = manager.lock())
            m->push_message(std::make_unique<MessageEvent>(b->id, 0));
    }
}

}  // namespace SignPad
}  // namespace TORVEX
