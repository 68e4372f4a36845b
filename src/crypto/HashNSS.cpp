/*
 * Computes digests with NSS: hashAlgorithm supplies an identifier and a size, OidTag and
 * NssHashKind turn the identifier into NSS's hash kind, and the constructor creates and begins a
 * context of that kind. Without a context, Reset and Update do nothing and GetData returns an
 * empty vector.
 */
#include "crypto/HashNSS.h"

#include <hasht.h>
#include <nss.h>
#include <sechash.h>
#include <secitem.h>
#include <secoid.h>

#include "crypto/CryptoCodes.h"

namespace Crypto {

int HashNSS::OidTag(const char* oid)
{
    // NSS's table of identifiers exists only while NSS is initialised.
    if (oid == nullptr || !NSS_IsInitialized())
        return SEC_OID_UNKNOWN;
    SECItem der = {siBuffer, nullptr, 0};
    if (SEC_StringToOID(nullptr, &der, oid, 0) != SECSuccess)
        return SEC_OID_UNKNOWN;
    const SECOidTag tag = SECOID_FindOIDTag(&der);
    // The null arena above makes SEC_StringToOID allocate der.data on the heap; PR_FALSE frees
    // that data but not der itself, which is on the stack.
    SECITEM_FreeItem(&der, PR_FALSE);
    return tag;
}

int HashNSS::NssHashKind(int hashType)
{
    return HASH_GetHashTypeByOidTag(SECOidTag(OidTag(hashAlgorithm(hashType).oid)));
}

unsigned int HashNSS::DigestLength(int hashType)
{
    return hashAlgorithm(hashType).size;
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
    // written starts at 0, so a digest that NSS does not deliver comes back empty.
    digest.resize(written < digestLength ? written : digestLength);
    return digest;
}

}  // namespace Crypto
