#include "xmlsig/ArenaMemoryManager.h"

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

namespace {

// Large blocks are counted in whole small pages, so that buffers that grow a little at a time
// find each other's blocks.
constexpr XMLSize_t largeBlockUnit = 4096;
// Keeps the block behind it aligned as the arena aligns its blocks.
constexpr XMLSize_t headerSize = 16;
static_assert(sizeof(XMLSize_t) <= headerSize, "the header holds a block's size");

}  // namespace

xercesc::MemoryManager* ArenaMemoryManager::getExceptionMemoryManager()
{
    // An exception may outlive the parser and this arena with it.
    return xercesc::XMLPlatformUtils::fgMemoryManager;
}

void* ArenaMemoryManager::allocate(XMLSize_t size)
{
    if (size < reusedBlockSize) {
        void* block = m_arena.allocate(size);
        if (block == nullptr)
            throw xercesc::OutOfMemoryException();
        return block;
    }
    if (size > XMLSize_t(-1) - largeBlockUnit - headerSize)
        throw xercesc::OutOfMemoryException();
    size = (size + largeBlockUnit - 1) / largeBlockUnit * largeBlockUnit;
    const auto given = m_givenBack.find(size);
    if (given != m_givenBack.end() && !given->second.empty()) {
        void* block = given->second.back();
        given->second.pop_back();
        return block;
    }
    auto* header = static_cast<char*>(m_largeArena.allocate(headerSize + size));
    if (header == nullptr)
        throw xercesc::OutOfMemoryException();
    *reinterpret_cast<XMLSize_t*>(header) = size;
    return header + headerSize;
}

void ArenaMemoryManager::deallocate(void* p)
{
    // Small arena blocks go with the arena.
    if (p == nullptr || m_arena.contains(p))
        return;
    // Large ones wait for a request of their size.
    if (m_largeArena.contains(p)) {
        const XMLSize_t size = *reinterpret_cast<const XMLSize_t*>(static_cast<const char*>(p) - headerSize);
        m_givenBack[size].push_back(p);
        return;
    }
    // Anything else came from elsewhere (an exception's text).
    xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(p);
}
