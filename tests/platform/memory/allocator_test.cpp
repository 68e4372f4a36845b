#include "platform/memory/Allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// Read back after the writes, so that the compiler keeps the blocks.
void* volatile kept = nullptr;

}  // namespace

// A block of megabytes comes from the heap, not from a mapping of its own, and its memory stays
// with the allocator once freed instead of going back to the system.
TEST(Allocator, LargeBlocksStayForReuse)
{
    ASSERT_TRUE(Platform::Memory::keepFreedMemoryForReuse());
    const std::size_t size = 8u << 20;
    const std::size_t mappedBefore = ::mallinfo2().hblkhd;
    kept = std::malloc(size);
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 1, size);
    EXPECT_EQ(::mallinfo2().hblkhd, mappedBefore) << "no mapping of its own";
    const std::size_t heapWithBlock = ::mallinfo2().arena;
    std::free(kept);
    kept = nullptr;
    EXPECT_EQ(::mallinfo2().arena, heapWithBlock) << "the heap was not trimmed";
    EXPECT_GE(::mallinfo2().fordblks, size);
}
