#include "signpad/SideBySide.h"

#include <system_error>
#include <thread>

namespace TORVEX {
namespace SignPad {

void run_side_by_side(const std::vector<std::function<void()>>& pieces)
{
    if (pieces.empty())
        return;
    // The threads have their room before the first starts: a reallocation after one had started
    // could only end the program.
    std::vector<std::thread> helpers;
    helpers.reserve(pieces.size());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        try {
            helpers.emplace_back(pieces[i]);
        } catch (const std::system_error&) {
            pieces[i]();
        }
    }
    pieces[0]();
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace SignPad
}  // namespace TORVEX
