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
BigInteger keyValue(EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return BigInteger();
    const ::Platform::OpenSsl::BignumPtr value(bn);
    std::vector<unsigned char> bytes(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    return bigIntegerFromBytes(bytes.data(), unsigned(bytes.size()), BigInteger::positive);
}
}  // namespace

PublicKeyDSSCAPI::PublicKeyDSSCAPI(Certificate* certificate)
{
    auto* cert = dynamic_cast<CertificateCAPI*>(certificate);
    if (cert == nullptr || cert->getContext() == nullptr)
        return;
    if (keyAlgorithmOfOid(cert->publicKeyOid()) != KeyAlgorithmDSA)
        return;
    EVP_PKEY* key = X509_get0_pubkey(cert->getContext());
    if (key == nullptr)
        return;
    p = keyValue(key, OSSL_PKEY_PARAM_FFC_P);
    q = keyValue(key, OSSL_PKEY_PARAM_FFC_Q);
    g = keyValue(key, OSSL_PKEY_PARAM_FFC_G);
    y = keyValue(key, OSSL_PKEY_PARAM_PUB_KEY);
}

}  // namespace Crypto
