#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "signpad/PenStateHistory.h"
#include "signpad/gui/Button.h"
#include "signpad/gui/PenData.h"
#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

class GuiWindow;
class TabletManager;

// One live pad window: its geometry, its buttons and its tablet manager. The render window on
// the PC screen is a plain WidgetWindow; the signing window is a CaptureWidget.
class WidgetWindow {
public:
    WidgetWindow(const std::weak_ptr<TabletManager>& manager, const WindowRect& rect,
                 std::vector<std::shared_ptr<Button>> buttons, const RelativeRect& area, int is_capture = 0);
    virtual ~WidgetWindow();

    // Maps an ink point of the source's signing area into this window.
    virtual void map_point(const PenData& point, float& out_x, float& out_y, const RelativeRect& source_area,
                           std::pair<int, int> source_size, bool source_rotated) const;
    // A new screen position of the window's client corner (reported to the manager for a
    // signing window).
    void set_wnd_pos(int x, int y);
    void set_button_enabled(int id, bool enabled);
    // Signing window: feeds every button; the count of the last clicked one (0: none).
    int check_buttons(float x, float y, TouchState state, bool inside);
    // Render window (mouse clicks).
    void check_buttons(float x, float y, TouchState state);

    std::pair<int, int> size() const;
    std::pair<int, int> position() const { return {pos_x, pos_y}; }
    bool is_capture_window() const { return is_capture != 0; }

    std::shared_ptr<GuiWindow> gui_window;
    const RelativeRect area;
    std::vector<std::shared_ptr<Button>> buttons;

protected:
    std::weak_ptr<TabletManager> manager;

private:
    int pos_x;
    int pos_y;
    const int is_capture;
    std::atomic<std::uint64_t> size_word;
};

}  // namespace SignPad
}  // namespace TORVEX
