/*
 * Takes zeroed private pages straight from mmap and unmaps them on destruction.
 */
#include "platform/memory/OwnMapping.h"

#include <sys/mman.h>

namespace Platform {
namespace Memory {

OwnMapping::OwnMapping(std::size_t size) : length(size)
{
    if (size == 0)
        return;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure base stays null though length keeps the requested size.
    if (mapped != MAP_FAILED)
        base = static_cast<unsigned char*>(mapped);
}

OwnMapping::~OwnMapping()
{
    if (base != nullptr)
        ::munmap(base, length);
}

}  // namespace Memory
}  // namespace Platform
