/*
 * Computes a digest with OpenSSL's EVP functions: Reset starts it, Update feeds it and GetData
 * ends it. A null ctx marks a failed start.
 */
#include "crypto/HashCAPI.h"

#include "base/LogFormat.h"
#include "crypto/CryptoCodes.h"

namespace Crypto {

const EVP_MD* HashCAPI::digestOf(int hashType)
{
    return EVP_get_digestbynid(hashAlgorithm(hashType).nid);
}

HashCAPI::HashCAPI(Platform* platform, int hashType) : Hash(hashType), platform(platform)
{
    // Called from a constructor, this runs this class's Reset, not an override.
    Reset();
}

HashCAPI::~HashCAPI() = default;

void HashCAPI::Reset()
{
    finished = false;
    finalDigest.clear();
    ctx.reset(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), digestOf(hashType), nullptr) != 1) {
        ctx.reset();
        logDebugFormat("Function %s Failed to create a hash!", "Crypto::HashCAPI::Reset");
    }
}

void HashCAPI::Update(const unsigned char* data, int length)
{
    // A negative length would become a huge size_t. Data after GetData is ignored until Reset.
    if (ctx && !finished && length > 0)
        EVP_DigestUpdate(ctx.get(), data, size_t(length));
}

std::vector<unsigned char> HashCAPI::GetData()
{
    if (!ctx)
        return {};
    // An EVP context can be finalised just once, so later calls return the stored digest.
    if (finished)
        return finalDigest;
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1)
        return {};
    // Cuts the maximum-sized buffer to the real digest, 32 bytes for SHA-256.
    digest.resize(size);
    finished = true;
    finalDigest = digest;
    logDebugFormat("Function %s, hash process finished, returning %d bytes hash", "Crypto::HashCAPI::GetData",
                   int(size));
    return digest;
}

}  // namespace Crypto
