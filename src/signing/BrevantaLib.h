#pragma once

#include <map>

namespace Crypto {
class Platform;
}

// The signing library: one process-wide object that owns the crypto platforms,
// registered by store number (1 the certificate-store platform, 3 NSS).
class BrevantaLib {
public:
    static BrevantaLib& instance();

    // The platform registered under storeNumber, or null; the caller does not own it.
    Crypto::Platform* platform(int storeNumber) const;

private:
    BrevantaLib();
    std::map<int, Crypto::Platform*> platforms;
};
