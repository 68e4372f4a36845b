#pragma once

#include "platform/memory/Allocator.h"

namespace Platform {
namespace Memory {

// Marks a scope as large work (beginLargeWork/endLargeWork): declared before what the work
// allocates, it ends after that is gone, so that the memory goes back when the scope ends.
class LargeWork {
public:
    LargeWork() { beginLargeWork(); }
    ~LargeWork() { endLargeWork(); }
    LargeWork(const LargeWork&) = delete;
    LargeWork& operator=(const LargeWork&) = delete;
};

}  // namespace Memory
}  // namespace Platform
