#pragma once

#include <string>
#include <utility>

namespace TORVEX {
namespace SignPad {

// Names shown for the two kinds of signing device, set at start-up in the GUI language:
// first the name of pen displays, second the name of signature pads (UTF-8).
class TabletDisplayNames {
public:
    static std::pair<std::string, std::string>& instance();
};

}  // namespace SignPad
}  // namespace TORVEX
