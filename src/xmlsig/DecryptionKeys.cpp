/*
 * Owns the certificates gathered for a decryption and finds the private key for one of them, from
 * a process-wide source if installed, else from the certificate's platform.
 */
#include "xmlsig/DecryptionKeys.h"

#include <algorithm>
#include <utility>

#include "crypto/Certificate.h"
#include "crypto/Platform.h"

namespace {

// Installed at start-up, before any decryption runs.
DecryptionKeys::PrivateKeySource& installedSource()
{
    static DecryptionKeys::PrivateKeySource source;
    return source;
}

}  // namespace

DecryptionKeys::DecryptionKeys(std::optional<CertificateInfo> named) : namedCertificate(std::move(named)) {}

DecryptionKeys::~DecryptionKeys() = default;

Crypto::Certificate* DecryptionKeys::keep(Crypto::Certificate* certificate)
{
    // A certificate may be handed in only once, as a second owner would delete it again.
    if (certificate)
        certificates.emplace_back(certificate);
    return certificate;
}

void DecryptionKeys::drop(Crypto::Certificate* certificate)
{
    // Cleared before the erase deletes the certificate, so current never dangles.
    if (current == certificate)
        current = nullptr;
    certificates.erase(std::remove_if(certificates.begin(), certificates.end(),
                                      [certificate](const auto& kept) { return kept.get() == certificate; }),
                       certificates.end());
}

XSECCryptoKey* DecryptionKeys::privateKey(Crypto::Certificate* certificate)
{
    // An installed source has the final word: when it returns null, the platform is not asked.
    if (const PrivateKeySource& source = installedSource())
        return source(certificate);
    Crypto::Platform* platform = certificate->getPlatform();
    return platform ? platform->CreatePrivateKeyObject(certificate) : nullptr;
}

void DecryptionKeys::setPrivateKeySource(PrivateKeySource source)
{
    installedSource() = std::move(source);
}
