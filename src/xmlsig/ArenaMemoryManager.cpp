#include "xmlsig/ArenaMemoryManager.h"

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

xercesc::MemoryManager* ArenaMemoryManager::getExceptionMemoryManager()
{
    // An exception may outlive the parser and this arena with it.
    return xercesc::XMLPlatformUtils::fgMemoryManager;
}

void* ArenaMemoryManager::allocate(XMLSize_t size)
{
    void* block = m_arena.allocate(size);
    if (block == nullptr)
        throw xercesc::OutOfMemoryException();
    return block;
}

void ArenaMemoryManager::deallocate(void* p)
{
    // Arena blocks go with the arena; anything else came from elsewhere (an exception's text).
    if (p != nullptr && !m_arena.contains(p))
        xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(p);
}
