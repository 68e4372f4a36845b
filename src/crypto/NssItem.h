#pragma once

#include <seccomon.h>

#include <vector>

namespace Crypto {

// NSS's view of bytes held elsewhere: the item points into them, so they must outlive it.
inline SECItem nssItemOf(const std::vector<unsigned char>& bytes)
{
    SECItem item;
    item.type = siBuffer;
    item.data = const_cast<unsigned char*>(bytes.data());
    item.len = static_cast<unsigned int>(bytes.size());
    return item;
}

}  // namespace Crypto
