#pragma once

#include <unordered_map>
#include <vector>
#include <xercesc/framework/MemoryManager.hpp>

#include "platform/memory/HugePageArena.h"

// The memory of one parsed document: the parser, its document tree and what the signature
// library adds to the tree come out of one arena that goes as a whole with this manager, so
// that a large document is not torn down node by node. Small blocks given back before then are
// kept until the end. Large ones are handed out again for later requests of the same size: the
// parser makes a reader of some 160 KiB for every entity it expands and drops it at the entity's
// end, and a document of a kilobyte that expands entities ten thousand times (and is refused
// then) would otherwise leave gigabytes behind. The arena stays in small pages: a document tree
// is written once, and where huge pages are zeroed slowly on first touch (a virtual machine that
// gives free memory back to its host) they doubled the time of a 50 MB verification. The manager
// must outlive the parser that uses it.
class ArenaMemoryManager : public xercesc::MemoryManager {
public:
    // Blocks of this size and more are handed out again once given back.
    static constexpr XMLSize_t reusedBlockSize = XMLSize_t(16) << 10;

    ArenaMemoryManager() : m_arena(false), m_largeArena(false) {}

    xercesc::MemoryManager* getExceptionMemoryManager() override;
    void* allocate(XMLSize_t size) override;
    void deallocate(void* p) override;

private:
    Platform::Memory::HugePageArena m_arena;                        // blocks below reusedBlockSize
    Platform::Memory::HugePageArena m_largeArena;                   // the others, each after a header with its size
    std::unordered_map<XMLSize_t, std::vector<void*>> m_givenBack;  // large blocks by size
};
