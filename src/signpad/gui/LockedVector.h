#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "signpad/gui/PenData.h"

namespace TORVEX {
namespace SignPad {

// The ink points of a capture behind a lock; each operation is atomic on its own.
class LockedVector {
public:
    void push_back(std::shared_ptr<PenData> point);
    std::size_t size() const;
    void clear();
    // Removes up to n points from the back.
    void remove_back(std::size_t n);
    // Copies of the shared points from index to the end (empty when index is past the end).
    std::vector<std::shared_ptr<PenData>> copy_from(std::size_t index) const;

private:
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<PenData>> points;
};

}  // namespace SignPad
}  // namespace TORVEX
