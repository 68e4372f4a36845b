/*
 * Turns the numeric codes and OIDs of the crypto interfaces into one another by looking them up in
 * constant tables. The functions keep no state and report no errors: a value without a match gives
 * a fallback, which is the SHA-1 row, 0 or an empty set.
 */
#include "crypto/CryptoCodes.h"

#include <openssl/obj_mac.h>
#include <openssl/x509v3.h>

namespace Crypto {

namespace {

// Digest OID, then the RSA, DSA and ECDSA signature OIDs. MD5 only digests: no signature is
// made or checked with it, and token keys refuse it.
// clang-format off
const HashAlgorithm table[] = {
    {HashSHA1,   NID_sha1,   20, "SHA1",   "1.3.14.3.2.26",
     "1.2.840.113549.1.1.5",  "1.2.840.10040.4.3",      "1.2.840.10045.4.1"},
    {HashMD5,    NID_md5,    16, nullptr,  "1.2.840.113549.2.5",
     nullptr,                 nullptr,                  nullptr},
    {HashSHA256, NID_sha256, 32, "SHA256", "2.16.840.1.101.3.4.2.1",
     "1.2.840.113549.1.1.11", "2.16.840.1.101.3.4.3.2", "1.2.840.10045.4.3.2"},
    {HashSHA384, NID_sha384, 48, "SHA384", "2.16.840.1.101.3.4.2.2",
     "1.2.840.113549.1.1.12", "2.16.840.1.101.3.4.3.3", "1.2.840.10045.4.3.3"},
    {HashSHA512, NID_sha512, 64, "SHA512", "2.16.840.1.101.3.4.2.3",
     "1.2.840.113549.1.1.13", "2.16.840.1.101.3.4.3.4", "1.2.840.10045.4.3.4"},
};
// clang-format on

}  // namespace

const HashAlgorithm& hashAlgorithm(int hashType)
{
    // Type 3 has no row of its own, so 3, like 0 or 99, runs through the loop and gets the first
    // row. The SHA-1 row must therefore stay first.
    for (const HashAlgorithm& row : table) {
        if (row.type == hashType)
            return row;
    }
    return table[0];
}

int keyAlgorithmOfOid(const std::string& oid)
{
    // The match is on the exact dotted text, so an "OID." prefix must be removed beforehand.
    if (oid == OidRSA)
        return KeyAlgorithmRSA;
    if (oid == OidDSAPkix || oid == OidDSA)
        return KeyAlgorithmDSA;
    if (oid == OidECDSA)
        return KeyAlgorithmECDSA;
    return 0;
}

std::set<int> keyUsagesOf(unsigned int bits)
{
    static const struct {
        unsigned int bit;
        KeyUsage usage;
    } table[] = {{KU_DATA_ENCIPHERMENT, KeyUsageDataEncipherment},
                 {KU_DIGITAL_SIGNATURE, KeyUsageDigitalSignature},
                 {KU_KEY_AGREEMENT, KeyUsageKeyAgreement},
                 {KU_KEY_CERT_SIGN, KeyUsageKeyCertSign},
                 {KU_KEY_ENCIPHERMENT, KeyUsageKeyEncipherment},
                 {KU_NON_REPUDIATION, KeyUsageNonRepudiation},
                 {KU_CRL_SIGN, KeyUsageCRLSign}};
    std::set<int> usages;
    // Bits without a row are ignored. For example 0xC0 (digitalSignature and nonRepudiation) gives
    // {2, 6}.
    for (const auto& row : table) {
        if (bits & row.bit)
            usages.insert(row.usage);
    }
    return usages;
}

}  // namespace Crypto
