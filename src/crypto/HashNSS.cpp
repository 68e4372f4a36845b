#include "crypto/HashNSS.h"

#include <hasht.h>
#include <sechash.h>

namespace Crypto {

int HashNSS::NssHashKind(int hashType)
{
    switch (hashType) {
        case 2:
            return HASH_AlgMD5;
        case 4:
            return HASH_AlgSHA256;
        case 5:
            return HASH_AlgSHA384;
        case 6:
            return HASH_AlgSHA512;
        default:
            return HASH_AlgSHA1;
    }
}

unsigned int HashNSS::DigestLength(int hashType)
{
    switch (hashType) {
        case 2:
            return MD5_LENGTH;
        case 4:
            return SHA256_LENGTH;
        case 5:
            return SHA384_LENGTH;
        case 6:
            return SHA512_LENGTH;
        default:
            return SHA1_LENGTH;
    }
}

HashNSS::HashNSS(int hashType)
    : Hash(hashType), context(HASH_Create(HASH_HashType(NssHashKind(hashType)))), digestLength(DigestLength(hashType))
{
    if (context)
        HASH_Begin(context);
}

HashNSS::~HashNSS()
{
    if (context)
        HASH_Destroy(context);
}

void HashNSS::Reset()
{
    if (context)
        HASH_Begin(context);
}

void HashNSS::Update(const unsigned char* data, int length)
{
    if (context && data && length > 0)
        HASH_Update(context, data, unsigned(length));
}

std::vector<unsigned char> HashNSS::GetData()
{
    if (!context)
        return {};
    std::vector<unsigned char> digest(digestLength);
    unsigned int written = 0;
    HASH_End(context, digest.data(), &written, digestLength);
    digest.resize(written < digestLength ? written : digestLength);
    return digest;
}

}  // namespace Crypto
