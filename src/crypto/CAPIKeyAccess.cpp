/*
 * Finds the private key that belongs to a certificate and opens it when the acquire flags allow
 * its kind. acquireCertificateKey takes the flags from the registered platform and hands them to
 * acquireCertificateKeyWithFlags, which tries the certificate's cached key, then resolves a key
 * reference, checks it against the flags and opens it. The results stay with the certificate
 * object: the reference found in a store, and the opened handle with its flags and key spec.
 */
#include "crypto/CAPIKeyAccess.h"

#include <QCryptographicHash>

#include "base/GuiBridge.h"
#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/PlatformCAPI.h"
#include "crypto/PlatformRegistry.h"
#include "platform/certstore/SystemStore.h"
#include "platform/keys/PrivateKey.h"

namespace Crypto {

std::uint32_t acquireFlagsForSetting(const std::string& useCng)
{
    if (useCng == "yes")
        return CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG;
    if (useCng == "prefer")
        return CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG;
    if (useCng == "only")
        return CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG;
    return 0;
}

std::string certificateKeyReference(CertificateCAPI* certificate)
{
    if (certificate == nullptr || certificate->getContext() == nullptr)
        return {};
    if (!certificate->getKeyReference().empty())
        return certificate->getKeyReference();
    const std::vector<unsigned char> der = certificate->derBytes();
    // The stores are searched by the SHA-1 of the whole DER encoding, so only the identical
    // certificate matches, not another one issued for the same key.
    const QByteArray sha1 = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())), QCryptographicHash::Sha1);
    using ::Platform::Certstore::Location;
    // The user's store comes first, so its reference wins when both stores hold the certificate.
    // An entry without a key reference does not end the search.
    for (Location location : {Location::CurrentUser, Location::LocalMachine}) {
        auto store = ::Platform::Certstore::SystemStore::open(location, "MY", true);
        ::Platform::Certstore::StoreEntry entry;
        if (store && store->find(sha1, &entry) && !entry.keyReference.isEmpty()) {
            certificate->setStoreProperties(entry.keyReference.toStdString(), entry.friendlyName.toStdString());
            return certificate->getKeyReference();
        }
    }
    return {};
}

bool acquireCertificateKeyWithFlags(CertificateCAPI* certificate, std::uint32_t flags, KeyHandle& key,
                                    std::uint32_t& keySpec, std::string* error)
{
    key.reset();
    keySpec = 0;
    if (certificate == nullptr)
        return false;
    // A hit returns before the policy checks below. That keeps the policy because cacheKey gets
    // only keys that passed them, together with the flags they passed under.
    if (KeyHandle cached = certificate->cachedKey(flags, &keySpec)) {
        key = cached;
        return true;
    }
    const std::string reference = certificateKeyReference(certificate);
    if (reference.empty()) {
        if (error)
            *error = "the certificate has no private key";
        return false;
    }
    const bool token = ::Platform::Keys::isTokenReference(reference);
    const bool tokenAllowed = (flags & (CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG |
                                        CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG)) != 0;
    // With flags 0 a token key stops here and a file key goes on; with 0x00040000 the token key
    // goes on and the next check stops the file key.
    if (token && !tokenAllowed) {
        if (error)
            *error = "the key is a token key and the key policy allows file keys only";
        return false;
    }
    if (!token && (flags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG)) {
        if (error)
            *error = "the key is a file key and the key policy allows token keys only";
        return false;
    }
    if (token) {
        // The module of URIs that name none comes from the INI file.
        ::Platform::Keys::setDefaultModulePath(Setting::read(Setting::pkcs11Module).toStdString());
    }
    std::string openError;
    // getContext() is not null here, since certificateKeyReference gives an empty reference for a
    // certificate without a context.
    std::unique_ptr<::Platform::Keys::PrivateKey> opened = ::Platform::Keys::openPrivateKey(
        reference, X509_get0_pubkey(certificate->getContext()), guiEnterPin, &openError);
    if (!opened) {
        if (error)
            *error = openError;
        return false;
    }
    keySpec = token ? CERT_NCRYPT_KEY_SPEC : AT_KEYEXCHANGE;
    key = KeyHandle(std::move(opened));
    certificate->cacheKey(key, flags, keySpec);
    return true;
}

bool acquireCertificateKey(CertificateCAPI* certificate, KeyHandle& key, std::uint32_t& keySpec, bool& mustFree)
{
    mustFree = false;
    // The cast gives null both when no platform is registered and when it is of another class; the
    // flags are then 0, which admits file keys only.
    auto* platform = dynamic_cast<PlatformCAPI*>(registeredPlatform(1));
    const std::uint32_t flags = platform ? platform->getAcquireFlags() : 0;
    std::string error;
    if (!acquireCertificateKeyWithFlags(certificate, flags, key, keySpec, &error)) {
        logDebugFormat("ERROR Acquiring private key from certificate : %s", error.c_str());
        return false;
    }
    mustFree = true;
    return true;
}

}  // namespace Crypto
