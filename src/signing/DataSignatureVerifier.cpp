/*
 * Checks a detached signature over a block of data against one certificate. The Base64 text is
 * decoded, the data is hashed with SHA-256 and SHA-1 side by side, and the certificate is asked
 * about each digest in turn, the first match settling the answer. The certificate comes from the
 * caller or, through fromSettings, from the configured DER bytes.
 */
#include "signing/DataSignatureVerifier.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/Hash.h"
#include "crypto/Platform.h"
#include "signing/Base64.h"
#include "signing/TrustLists.h"

DataSignatureVerifier::DataSignatureVerifier(Crypto::Platform* platform,
                                             std::unique_ptr<Crypto::Certificate> certificate)
    : platform(platform), certificate(std::move(certificate))
{
}

// Defined here, where Certificate is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
DataSignatureVerifier::~DataSignatureVerifier() = default;

std::unique_ptr<DataSignatureVerifier> DataSignatureVerifier::fromSettings(Crypto::Platform* platform)
{
    std::unique_ptr<Crypto::Certificate> certificate;
    const std::vector<unsigned char> der = configuredDataSignatureCertificate();
    // Without a platform or configured bytes the certificate stays null. A verifier is still made,
    // and its verify answers false.
    if (platform && !der.empty())
        certificate.reset(platform->CreateCertificate(der.data(), int(der.size())));
    return std::make_unique<DataSignatureVerifier>(platform, std::move(certificate));
}

bool DataSignatureVerifier::verify(const unsigned char* data, std::size_t dataLength, const char* signatureText,
                                   std::size_t signatureLength) const
{
    if (data == nullptr || dataLength == 0 || signatureText == nullptr || signatureLength == 0 || !certificate ||
        !platform)
        return false;
    std::vector<unsigned char> signature;
    base64Decode(std::string(signatureText, signatureLength), signature);
    // The signer chose the digest; both are computed in one pass over the data.
    const std::unique_ptr<Crypto::Hash> hashes[] = {
        std::unique_ptr<Crypto::Hash>(platform->CreateHash(Crypto::HashSHA256)),
        std::unique_ptr<Crypto::Hash>(platform->CreateHash(Crypto::HashSHA1))};
    // The platform's hash takes int lengths: feed large data in pieces.
    for (std::size_t done = 0; done < dataLength;) {
        // With a 64-bit size_t, 3 GiB goes in as 2147483647 bytes and then 1073741825, so the cast
        // to int below cannot overflow.
        const std::size_t piece = std::min<std::size_t>(dataLength - done, INT_MAX);
        for (const auto& hash : hashes) {
            if (hash)
                hash->Update(data + done, static_cast<int>(piece));
        }
        done += piece;
    }
    for (const auto& hash : hashes) {
        // A hash the platform did not create is null and skipped, which leaves the other digest
        // usable.
        if (hash && certificate->VerifyHash(hash.get(), signature) == Crypto::HashVerifyValid)
            return true;
    }
    return false;
}
