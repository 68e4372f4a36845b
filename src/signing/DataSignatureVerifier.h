#pragma once

#include <cstddef>
#include <memory>

namespace Crypto {
class Certificate;
class Platform;
}  // namespace Crypto

// Checks that downloaded data comes from the maker: a detached signature (Base64 text of an
// RSA PKCS#1 v1.5 signature over the SHA-256 or the SHA-1 digest of the data) against
// the one verification certificate of the deployment. Without a certificate every check fails.
// It only reads its certificate, so any thread may use it.
class DataSignatureVerifier {
public:
    // The certificate (null: none) is made on platform, which hashes the data.
    DataSignatureVerifier(Crypto::Platform* platform, std::unique_ptr<Crypto::Certificate> certificate);
    ~DataSignatureVerifier();
    DataSignatureVerifier(const DataSignatureVerifier&) = delete;
    DataSignatureVerifier& operator=(const DataSignatureVerifier&) = delete;

    // The verifier with the configured data-signature certificate made on platform.
    static std::unique_ptr<DataSignatureVerifier> fromSettings(Crypto::Platform* platform);

    // True only when the signature verifies over data with the certificate. Characters
    // outside the Base64 alphabet in the signature text are skipped; empty data or an empty
    // text is false.
    bool verify(const unsigned char* data, std::size_t dataLength, const char* signatureText,
                std::size_t signatureLength) const;

private:
    Crypto::Platform* platform;  // not owned
    std::unique_ptr<Crypto::Certificate> certificate;
};
