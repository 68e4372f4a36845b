#pragma once

#include <xercesc/framework/MemoryManager.hpp>

#include "platform/memory/HugePageArena.h"

// The memory of one parsed document: the parser, its document tree and what the signature
// library adds to the tree come out of one arena that goes as a whole with this manager, so
// that a large document is neither built in small pages nor torn down node by node. Blocks
// given back before then are kept until the end. The manager must outlive the parser that
// uses it.
class ArenaMemoryManager : public xercesc::MemoryManager {
public:
    ArenaMemoryManager() = default;

    xercesc::MemoryManager* getExceptionMemoryManager() override;
    void* allocate(XMLSize_t size) override;
    void deallocate(void* p) override;

private:
    Platform::Memory::HugePageArena m_arena;
};
