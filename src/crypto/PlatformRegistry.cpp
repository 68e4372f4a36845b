/*
 * Keeps one process-wide map from store number to platform pointer; the lookups read it and
 * registerPlatform changes it, without a lock.
 */
#include "crypto/PlatformRegistry.h"

namespace Crypto {

namespace {

// Exists (empty) from static initialisation on and outlives the library instance.
std::map<int, Platform*>& registry()
{
    static std::map<int, Platform*> platforms;
    return platforms;
}

}  // namespace

Platform* registeredPlatform(int storeNumber)
{
    auto it = registry().find(storeNumber);
    return it == registry().end() ? nullptr : it->second;
}

const std::map<int, Platform*>& registeredPlatforms()
{
    return registry();
}

Platform* defaultPlatform()
{
    // std::map keeps its keys sorted, so begin() has the lowest: with 1 and 3 registered, 1 is
    // returned.
    return registry().empty() ? nullptr : registry().begin()->second;
}

void registerPlatform(int storeNumber, Platform* platform)
{
    if (platform)
        registry()[storeNumber] = platform;
    else
        registry().erase(storeNumber);
}

}  // namespace Crypto
