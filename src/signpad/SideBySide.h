#pragma once

#include <functional>
#include <vector>

// Work of one request split in pieces that share nothing but what they only read: the first
// piece runs on the calling thread, each other one on a thread of its own, and a piece for which
// no thread can be started runs on the calling thread too. Returns when every piece is done.
namespace TORVEX {
namespace SignPad {

void run_side_by_side(const std::vector<std::function<void()>>& pieces);

}  // namespace SignPad
}  // namespace TORVEX
