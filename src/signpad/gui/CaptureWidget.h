/*
 * Declares the signing window, which gathers one signature's ink while other windows may draw that
 * ink too. A GuiWindow that has it as ink source reads ink_points, the area, the size and the
 * rotation to map each point into its own window. Positions pass through to_window first and
 * to_signing_area second.
 */
#pragma once

#include <memory>
#include <vector>

#include "signpad/BiometricalPoint.h"
#include "signpad/DeadlineTimer.h"
#include "signpad/PenStateHistory.h"
#include "signpad/gui/LockedVector.h"
#include "signpad/gui/WidgetWindow.h"

namespace TORVEX {
namespace SignPad {

// The signing window: a WidgetWindow that also holds the strokes' state and the collected
// ink and biometric points, worked on by the pad GUI thread.
class CaptureWidget : public WidgetWindow {
public:
    CaptureWidget(const std::shared_ptr<TabletManager>& manager, const WindowRect& rect,
                  std::vector<std::shared_ptr<Button>> buttons, std::pair<float, float> display_origin,
                  const RelativeRect& area, unsigned timeout_ms);
    ~CaptureWidget() override;

    void map_point(const PenData& point, float& out_x, float& out_y, const RelativeRect& source_area,
                   std::pair<int, int> source_size, bool source_rotated) const override;

    std::pair<float, float> to_window(std::pair<float, float> screen) const;
    std::pair<float, float> to_signing_area(std::pair<float, float> window) const;
    // Expects the result of to_signing_area, whereas in_client_area takes window pixels.
    bool in_signing_area(std::pair<float, float> point) const;
    bool in_client_area(std::pair<float, float> point) const;

    bool was_in_area = false;
    bool was_in_client = false;
    std::pair<float, float> previous_position{0.0f, 0.0f};
    std::pair<float, float> current_position{0.0f, 0.0f};
    PenStateHistory history;
    // GuiWindow::draw_ink reads on from the count it has already drawn, so points belong at the
    // end; removing some would make it miss later ones.
    LockedVector ink_points;
    std::vector<std::unique_ptr<BiometricalPoint>> biometrical_points;
    bool inking = false;
    bool rotated = false;
    const std::pair<float, float> display_origin;
    std::shared_ptr<DeadlineTimer> timer;
    bool timer_first = true;
    const unsigned timeout_ms;
};

}  // namespace SignPad
}  // namespace TORVEX
