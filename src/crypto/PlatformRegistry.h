#pragma once

#include <map>

namespace Crypto {

class Platform;

// The crypto platforms in use, by store number (1 certificate stores, 3 NSS). The signing
// library fills it when it starts; providers look up the platform whose policy they follow.
// Written only while the library starts, read afterwards; platforms are not owned and live
// until the process ends.

// The platform registered under storeNumber, or null.
Platform* registeredPlatform(int storeNumber);

// Every registered platform, by store number.
const std::map<int, Platform*>& registeredPlatforms();

// The platform with the lowest registered store number, or null.
Platform* defaultPlatform();

// Registers platform under storeNumber; null removes the entry (a replaced one is not deleted).
void registerPlatform(int storeNumber, Platform* platform);

}  // namespace Crypto
