/*
 * Reads the DSA numbers out of an OpenSSL certificate. The constructor leaves zero values and zero
 * byte counts for a null or foreign certificate or another key algorithm.
 */
#include "crypto/PublicKeyDSSCAPI.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "crypto/BigIntegerUtils.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/CryptoCodes.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

namespace {
// The value and its big-endian byte count.
BigInteger keyValue(EVP_PKEY* key, const char* name, unsigned int& byteCount)
{
    BIGNUM* bn = nullptr;
    // On failure byteCount stays as the caller had it, here 0 for "not known".
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return BigInteger();
    // OpenSSL allocates the number because bn was null; this holder frees it.
    const ::Platform::OpenSsl::BignumPtr value(bn);
    std::vector<unsigned char> bytes(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    byteCount = unsigned(bytes.size());
    return bigIntegerFromBytes(bytes.data(), byteCount, BigInteger::positive);
}
}  // namespace

PublicKeyDSSCAPI::PublicKeyDSSCAPI(Certificate* certificate)
{
    auto* cert = dynamic_cast<CertificateCAPI*>(certificate);
    if (cert == nullptr || cert->getContext() == nullptr)
        return;
    if (keyAlgorithmOfOid(cert->publicKeyOid()) != KeyAlgorithmDSA)
        return;
    // Borrowed from the certificate, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert->getContext());
    if (key == nullptr)
        return;
    p = keyValue(key, OSSL_PKEY_PARAM_FFC_P, byteCounts.p);
    q = keyValue(key, OSSL_PKEY_PARAM_FFC_Q, byteCounts.q);
    g = keyValue(key, OSSL_PKEY_PARAM_FFC_G, byteCounts.g);
    y = keyValue(key, OSSL_PKEY_PARAM_PUB_KEY, byteCounts.y);
}

}  // namespace Crypto
