#pragma once

#include <xercesc/framework/MemoryManager.hpp>

#include "platform/memory/HugePageArena.h"

// The memory of one parsed document: the parser, its document tree and what the signature
// library adds to the tree come out of one arena that goes as a whole with this manager, so
// that a large document is not torn down node by node. Blocks given back before then are kept
// until the end. The arena stays in small pages: a document tree is written once, and where
// huge pages are zeroed slowly on first touch (a virtual machine that gives free memory back to
// its host) they doubled the time of a 50 MB verification. The manager must outlive the parser
// that uses it.
class ArenaMemoryManager : public xercesc::MemoryManager {
public:
    ArenaMemoryManager() : m_arena(false) {}

    xercesc::MemoryManager* getExceptionMemoryManager() override;
    void* allocate(XMLSize_t size) override;
    void deallocate(void* p) override;

private:
    Platform::Memory::HugePageArena m_arena;
};
