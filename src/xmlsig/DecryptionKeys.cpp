#include "xmlsig/DecryptionKeys.h"

#include <algorithm>
#include <utility>

#include "crypto/Certificate.h"

DecryptionKeys::DecryptionKeys(std::optional<CertificateInfo> named) : namedCertificate(std::move(named)) {}

DecryptionKeys::~DecryptionKeys() = default;

Crypto::Certificate* DecryptionKeys::keep(Crypto::Certificate* certificate)
{
    if (certificate)
        certificates.emplace_back(certificate);
    return certificate;
}

void DecryptionKeys::drop(Crypto::Certificate* certificate)
{
    if (current == certificate)
        current = nullptr;
    certificates.erase(std::remove_if(certificates.begin(), certificates.end(),
                                      [certificate](const auto& kept) { return kept.get() == certificate; }),
                       certificates.end());
}
