#include "crypto/HashCAPI.h"

#include "base/LogFormat.h"

namespace Crypto {

const EVP_MD* HashCAPI::digestOf(int hashType)
{
    switch (hashType) {
        case 2:
            return EVP_md5();
        case 4:
            return EVP_sha256();
        case 5:
            return EVP_sha384();
        case 6:
            return EVP_sha512();
        default:
            return EVP_sha1();
    }
}

HashCAPI::HashCAPI(Platform* platform, int hashType) : Hash(hashType), platform(platform)
{
    Reset();
}

HashCAPI::~HashCAPI()
{
    EVP_MD_CTX_free(ctx);
}

void HashCAPI::Reset()
{
    EVP_MD_CTX_free(ctx);
    finished = false;
    finalDigest.clear();
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, digestOf(hashType), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
        logDebugFormat("Function %s Failed to create a hash!", "Crypto::HashCAPI::Reset");
    }
}

void HashCAPI::Update(const unsigned char* data, int length)
{
    if (ctx != nullptr && !finished && length > 0)
        EVP_DigestUpdate(ctx, data, size_t(length));
}

std::vector<unsigned char> HashCAPI::GetData()
{
    if (ctx == nullptr)
        return {};
    if (finished)
        return finalDigest;
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1)
        return {};
    digest.resize(size);
    finished = true;
    finalDigest = digest;
    logDebugFormat("Function %s, hash process finished, returning %d bytes hash", "Crypto::HashCAPI::GetData",
                   int(size));
    return digest;
}

}  // namespace Crypto
