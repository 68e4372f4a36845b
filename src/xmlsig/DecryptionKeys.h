#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "signing/CertificateInfo.h"

class XSECCryptoKey;

namespace Crypto {
class Certificate;
}

// The certificates of one decryption call: every certificate the key search took from the
// stores or the user chose, owned until the call ends, and the one whose private key the
// cipher holds as key-encryption key. When the request named a certificate, its filter is
// kept here and only that certificate may be used.
class DecryptionKeys {
public:
    explicit DecryptionKeys(std::optional<CertificateInfo> namedCertificate);
    ~DecryptionKeys();

    DecryptionKeys(const DecryptionKeys&) = delete;
    DecryptionKeys& operator=(const DecryptionKeys&) = delete;

    // The filter of the certificate the request named, or null when it named none.
    const CertificateInfo* named() const { return namedCertificate ? &*namedCertificate : nullptr; }

    // Takes ownership of certificate (null is ignored) and returns it.
    Crypto::Certificate* keep(Crypto::Certificate* certificate);
    // Deletes a kept certificate now (a chosen certificate without usable key).
    void drop(Crypto::Certificate* certificate);

    // The xml-security-c key over a certificate's private key, or null when there is none. Where
    // the keys are kept by another process, that process's key stands in (setPrivateKeySource).
    static XSECCryptoKey* privateKey(Crypto::Certificate* certificate);
    // Installs what privateKey() asks instead of the certificate's platform; an empty one removes it.
    using PrivateKeySource = std::function<XSECCryptoKey*(Crypto::Certificate* certificate)>;
    static void setPrivateKeySource(PrivateKeySource source);

    // The certificate whose key the cipher holds; null until one was found.
    Crypto::Certificate* current = nullptr;

private:
    std::optional<CertificateInfo> namedCertificate;
    std::vector<std::unique_ptr<Crypto::Certificate>> certificates;
};
