#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "platform/memory/HugePageArena.h"

using Platform::Memory::HugePageArena;

namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

}  // namespace

// Blocks are aligned, writable, do not overlap, and the arena grows past its first mapping
// and takes a block larger than any mapping it would make by itself.
TEST(HugePageArena, HandsOutDistinctAlignedBlocksAcrossMappings)
{
    HugePageArena arena;
    std::set<std::uintptr_t> starts;
    char* previous = nullptr;
    std::size_t previousSize = 0;
    for (std::size_t size :
         {std::size_t(1), std::size_t(0), std::size_t(24), 3 * mib, std::size_t(4096), 100 * mib, std::size_t(17)}) {
        auto* block = static_cast<char*>(arena.allocate(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
        EXPECT_TRUE(starts.insert(reinterpret_cast<std::uintptr_t>(block)).second) << size;
        EXPECT_TRUE(arena.contains(block));
        if (size > 0) {
            std::memset(block, 0xA5, size);
            EXPECT_TRUE(arena.contains(block + size - 1));
        }
        if (previous && previousSize > 0) {
            EXPECT_EQ(static_cast<unsigned char>(previous[previousSize - 1]), 0xA5u) << "overwritten by " << size;
        }
        previous = block;
        previousSize = size;
    }
    EXPECT_GE(arena.reserved(), 103 * mib);
    int onStack = 0;
    EXPECT_FALSE(arena.contains(&onStack));
    EXPECT_FALSE(arena.contains(nullptr));
}

TEST(HugePageArena, MovedArenaKeepsItsBlocksAndTheSourceIsEmpty)
{
    HugePageArena source;
    auto* block = static_cast<char*>(source.allocate(64));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "kept");
    HugePageArena target(std::move(source));
    EXPECT_TRUE(target.contains(block));
    EXPECT_STREQ(block, "kept");
    EXPECT_FALSE(source.contains(block));  // NOLINT(bugprone-use-after-move): the moved-from state is checked
    EXPECT_EQ(source.reserved(), 0u);      // NOLINT(bugprone-use-after-move)
    HugePageArena other;
    other.allocate(8);
    other = std::move(target);
    EXPECT_TRUE(other.contains(block));
    EXPECT_STREQ(block, "kept");
}
