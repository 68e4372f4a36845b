/*
 * Reads modulus and exponent from an OpenSSL certificate's RSA key; both are set together or both
 * stay zero.
 */
#include "crypto/PublicKeyRSACAPI.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "crypto/BigIntegerUtils.h"
#include "crypto/CertificateCAPI.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

PublicKeyRSACAPI::PublicKeyRSACAPI(Certificate* certificate)
{
    auto* cert = dynamic_cast<CertificateCAPI*>(certificate);
    if (cert == nullptr || cert->getContext() == nullptr || cert->publicKeyOid() != OidRSA)
        return;
    EVP_PKEY* key = X509_get0_pubkey(cert->getContext());
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    const bool found =
        key != nullptr && EVP_PKEY_get_bn_param(key, "n", &n) == 1 && EVP_PKEY_get_bn_param(key, "e", &e) == 1;
    // Taken over even when found is false: n may have been allocated before reading e failed.
    const ::Platform::OpenSsl::BignumPtr ownedN(n);
    const ::Platform::OpenSsl::BignumPtr ownedE(e);
    // An exponent of at most 32 bits fits the word read below; 65537 needs 17. A larger one leaves
    // the modulus zero too.
    if (found && BN_num_bits(n) <= 8192 && BN_num_bits(e) <= 32) {
        std::vector<unsigned char> bytes(size_t(BN_num_bytes(n)));
        BN_bn2bin(n, bytes.data());  // most significant byte first
        modulus = bigIntegerFromBytes(bytes.data(), unsigned(bytes.size()), BigInteger::positive);
        exponent = BigInteger(static_cast<unsigned long>(BN_get_word(e)));
    }
}

}  // namespace Crypto
