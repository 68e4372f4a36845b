#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory/HugePageArena.h"

using Platform::Memory::HugePageArena;

namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

// The process's mapped memory, in bytes.
std::size_t mapped()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * std::size_t(sysconf(_SC_PAGESIZE));
}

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

// In small pages the arena faults its pages in a window ahead of what it handed out (one call
// instead of a fault per page), and no further: the rest of a mapping stays untouched.
TEST(HugePageArena, SmallPagesAreFaultedInAheadOfUseAndNoFurther)
{
    const long page = sysconf(_SC_PAGESIZE);
    void* probe = mmap(nullptr, std::size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool kernelPopulates = madvise(probe, std::size_t(page), MADV_POPULATE_WRITE) == 0;
    munmap(probe, std::size_t(page));
    if (!kernelPopulates)
        GTEST_SKIP() << "the kernel does not fault pages in on advice";

    const auto resident = [&](const char* from, std::size_t length) {
        std::vector<unsigned char> pages((length + std::size_t(page) - 1) / std::size_t(page));
        if (mincore(const_cast<char*>(from), length, pages.data()) != 0)
            return std::size_t(0);
        std::size_t count = 0;
        for (unsigned char state : pages)
            count += state & 1;
        return count;
    };
    HugePageArena arena(false);
    auto* first = static_cast<char*>(arena.allocate(64));
    ASSERT_NE(first, nullptr);
    // Blocks up to 6 MiB, in the second mapping of 4 MiB and the third; none is written.
    char* last = first;
    for (std::size_t used = 0; used < 6 * mib; used += 4000)
        last = static_cast<char*>(arena.allocate(4000));
    const std::uintptr_t lastPage =
        reinterpret_cast<std::uintptr_t>(last) / std::uintptr_t(page) * std::uintptr_t(page);
    EXPECT_EQ(resident(reinterpret_cast<const char*>(lastPage), std::size_t(page)), 1u);
    // Ahead of the last block: at most the window (256 KiB) and a page, then nothing.
    const char* ahead = reinterpret_cast<const char*>(lastPage) + page;
    EXPECT_LE(resident(ahead, mib), (std::size_t(256) << 10) / std::size_t(page) + 1);
    EXPECT_GT(arena.reserved(), 6 * mib);
}

// An arena that goes leaves its mappings to the process's next arenas: arenas alive at the
// same time, on one thread or two, never hand out the same memory, whichever went before.
TEST(HugePageArena, ArenasAliveTogetherNeverShareMemory)
{
    const auto fill = [](HugePageArena& arena, unsigned char mark, std::vector<char*>& blocks) {
        for (std::size_t used = 0; used < 3 * mib; used += 4000) {
            auto* block = static_cast<char*>(arena.allocate(4000));
            ASSERT_NE(block, nullptr);
            std::memset(block, mark, 4000);
            blocks.push_back(block);
        }
    };
    const auto intact = [](const std::vector<char*>& blocks, unsigned char mark) {
        for (const char* block : blocks)
            for (std::size_t i = 0; i < 4000; i += 997)
                if (static_cast<unsigned char>(block[i]) != mark)
                    return false;
        return true;
    };
    for (bool hugePages : {false, true}) {
        {
            HugePageArena gone(hugePages);
            std::vector<char*> blocks;
            fill(gone, 0x11, blocks);
        }
        HugePageArena first(hugePages);
        HugePageArena second(hugePages);
        std::vector<char*> firstBlocks, secondBlocks, otherThreadBlocks;
        fill(first, 0x22, firstBlocks);
        {
            HugePageArena third(hugePages);
            std::vector<char*> thirdBlocks;
            fill(third, 0x44, thirdBlocks);
        }
        fill(second, 0x33, secondBlocks);
        HugePageArena otherThread(hugePages);
        std::thread([&] {
            {
                HugePageArena gone(hugePages);
                gone.allocate(64);
            }
            fill(otherThread, 0x55, otherThreadBlocks);
        }).join();
        EXPECT_TRUE(intact(firstBlocks, 0x22)) << hugePages;
        EXPECT_TRUE(intact(secondBlocks, 0x33)) << hugePages;
        EXPECT_TRUE(intact(otherThreadBlocks, 0x55)) << hugePages;
        for (const char* block : secondBlocks)
            EXPECT_FALSE(first.contains(block) || otherThread.contains(block)) << hugePages;
        for (const char* block : otherThreadBlocks)
            EXPECT_FALSE(first.contains(block)) << hugePages;
    }
}

// The mappings of an arena that went serve the next arenas, so that an arena of the same size
// maps nothing new; of a large arena, what passes 32 MiB kept in all goes back to the system.
TEST(HugePageArena, MappingsOfAnArenaThatWentServeTheNextUpToALimit)
{
    // Blocks over a megabyte are left to fault as they are written, and none is: only the
    // mappings count.
    const std::size_t block = mib + 1024;
    const auto fill = [&](HugePageArena& arena, std::size_t bytes) {
        for (std::size_t used = 0; used < bytes; used += block)
            ASSERT_NE(arena.allocate(block), nullptr);
    };
    for (bool hugePages : {false, true}) {
        {
            HugePageArena first(hugePages);
            fill(first, 10 * mib);
        }
        const std::size_t before = mapped();
        {
            HugePageArena second(hugePages);
            fill(second, 10 * mib);
            EXPECT_GE(second.reserved(), 10 * mib);
            EXPECT_LT(mapped(), before + mib) << hugePages;
        }
        EXPECT_LT(mapped(), before + mib) << hugePages;
        {
            HugePageArena large(hugePages);
            fill(large, 100 * mib);
            EXPECT_GE(mapped(), before + 80 * mib) << hugePages;
        }
        EXPECT_LE(mapped(), before + 32 * mib) << hugePages;
    }
}
