#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "signpad/gui/PenData.h"
#include "signpad/gui/Widget.h"

namespace TORVEX {
namespace SignPad {

// The signature image of a capture: the ink points fitted into the requested size (mode 0
// bounding box stretched, 1 bounding box fitted, 2 whole area stretched, 3 whole area fitted)
// and drawn as smooth strokes (cardinal splines, tension 0.4); Base64 PNG text.
class SignatureImage {
public:
    SignatureImage(std::vector<std::shared_ptr<PenData>> points, std::pair<unsigned, unsigned> source_size);

    // Empty text for a size under 10 pixels either way.
    std::string to_base64(std::pair<unsigned, unsigned> size, unsigned fit_mode, const Color& ink,
                          const ArgbColor& background, double pen_width) const;

private:
    std::vector<std::shared_ptr<PenData>> points;
    unsigned source_width;
    unsigned source_height;
    float left = 4294967296.0f;
    float right = 0.0f;
    float top = 4294967296.0f;
    float bottom = 0.0f;
};

}  // namespace SignPad
}  // namespace TORVEX
