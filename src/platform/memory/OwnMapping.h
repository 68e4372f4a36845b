#pragma once

#include <cstddef>

namespace Platform {
namespace Memory {

// A block of memory in a mapping of its own, given back to the system when the object goes,
// whatever the C library's allocator would keep of a block that size (Allocator.h): for large
// blocks that must not stay with the process after their use, such as decoded pictures.
class OwnMapping {
public:
    // Maps `size` bytes (zeroed); valid() is false when the system has no memory left.
    explicit OwnMapping(std::size_t size);
    ~OwnMapping();
    OwnMapping(const OwnMapping&) = delete;
    OwnMapping& operator=(const OwnMapping&) = delete;

    bool valid() const { return base != nullptr; }
    unsigned char* data() const { return base; }
    std::size_t size() const { return length; }

private:
    unsigned char* base = nullptr;
    std::size_t length = 0;
};

}  // namespace Memory
}  // namespace Platform
