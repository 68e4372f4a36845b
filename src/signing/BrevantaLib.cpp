#include "signing/BrevantaLib.h"

BrevantaLib::BrevantaLib() = default;

BrevantaLib& BrevantaLib::instance()
{
    static BrevantaLib lib;
    return lib;
}

Crypto::Platform* BrevantaLib::platform(int storeNumber) const
{
    auto it = platforms.find(storeNumber);
    return it == platforms.end() ? nullptr : it->second;
}
