/*
 * Presents up to three system stores, the user's, the machine's and a second one of the user, as a
 * single certificate store. First copies their entries into a snapshot, and Next wraps one entry
 * after another in a certificate object. Objects from First, Next and FindBySha1Hash are recorded
 * in handedOut and deleted by Close, which also runs on reopening and destruction, so no pointer
 * may be used after that. FindIssuer goes to the stores directly and its result belongs to the
 * caller.
 */
#include "crypto/CertStoreCAPI.h"

#include <openssl/x509v3.h>

#include "crypto/CertificateCAPI.h"
#include "platform/certstore/SystemStore.h"
#include "platform/openssl/OpenSsl.h"

namespace Crypto {

using ::Platform::Certstore::Location;
using ::Platform::Certstore::SystemStore;

CertStoreCAPI::CertStoreCAPI(Platform* platform) : CertStore(platform) {}

CertStoreCAPI::~CertStoreCAPI()
{
    Close();
}

bool CertStoreCAPI::Open(int storeType)
{
    const char* name;
    // Types 1 and 3 share the root store, and a number not listed opens the personal store instead
    // of failing.
    switch (storeType) {
        case 1:
        case 3:
            name = "Root";
            break;
        case 2:
            name = "AddressBook";
            break;
        case 4:
            name = "MIX";
            break;
        default:
            name = "MY";
            break;
    }
    return OpenByName(name, true);
}

bool CertStoreCAPI::OpenByName(const std::string& name, bool readOnly)
{
    // Closing first deletes the certificates handed out from the store opened before.
    Close();
    // "MIX" stands for two stores of the user, "MY" and "AddressBook", searched together.
    const bool mix = name == "MIX";
    const QString storeName = QString::fromStdString(mix ? std::string("MY") : name);
    userStore = SystemStore::open(Location::CurrentUser, storeName, readOnly);
    if (mix)
        secondUserStore = SystemStore::open(Location::CurrentUser, "AddressBook", readOnly);
    // Only the first user store decides over success; a machine or second store that did not open
    // stays null and the walks skip it.
    if (!userStore)
        return false;
    machineStore = SystemStore::open(Location::LocalMachine, QString::fromStdString(name), true);
    open = true;
    return true;
}

void CertStoreCAPI::Close()
{
    snapshot.clear();
    position = 0;
    for (Certificate* certificate : handedOut)
        delete certificate;
    handedOut.clear();
    machineStore.reset();
    userStore.reset();
    secondUserStore.reset();
    open = false;
}

namespace {

// The store's decoded certificate, shared; decoded from DER only when the store had none.
CertificateCAPI* certificateOf(const QByteArray& der, const std::shared_ptr<X509>& decoded, Platform* platform)
{
    if (decoded)
        return new CertificateCAPI(decoded.get(), platform);
    return new CertificateCAPI(reinterpret_cast<const unsigned char*>(der.constData()), der.size(), platform);
}

}  // namespace

// Makes a new object on each call, so two walks give different pointers for the same certificate,
// and all of them stay in memory until Close. The index is not checked here; callers keep it below
// the snapshot's size.
Certificate* CertStoreCAPI::wrap(std::size_t index)
{
    const Item& item = snapshot[index];
    CertificateCAPI* certificate = certificateOf(item.der, item.certificate, platform);
    certificate->setStoreProperties(item.keyReference, item.friendlyName);
    handedOut.push_back(certificate);
    return certificate;
}

void CertStoreCAPI::takeSnapshot()
{
    snapshot.clear();
    // This order is the order of search results. Nothing is merged, so a certificate held by both
    // the user's and the machine's store appears twice.
    for (SystemStore* store : {userStore.get(), machineStore.get(), secondUserStore.get()}) {
        if (store == nullptr)
            continue;
        for (const auto& entry : store->certificates())
            snapshot.push_back({entry.der, entry.certificate, entry.sha1, entry.keyReference.toStdString(),
                                entry.friendlyName.toStdString()});
    }
    position = 0;
}

Certificate* CertStoreCAPI::First()
{
    if (!open)
        return nullptr;
    // Each walk starts from a fresh snapshot and so sees changes made to the stores since the last
    // one, while changes during a walk do not affect it.
    takeSnapshot();
    return Next();
}

// Compares the stored SHA-1 values before wrapping, so an object is made only for a hit, where the
// base class search would make one for each certificate it passes. It moves the shared position,
// so a following Next continues behind the hit.
Certificate* CertStoreCAPI::FindBySha1Hash(const std::vector<unsigned char>& hash, bool issuerOrder)
{
    if (!open)
        return nullptr;
    takeSnapshot();
    const QByteArray wanted(reinterpret_cast<const char*>(hash.data()), int(hash.size()));
    while (position < snapshot.size()) {
        const std::size_t index = position++;
        if (snapshot[index].sha1 != wanted)
            continue;
        Certificate* certificate = wrap(index);
        if (Accepts(certificate, issuerOrder))
            return certificate;
    }
    return nullptr;
}

Certificate* CertStoreCAPI::Next()
{
    if (!open || position >= snapshot.size())
        return nullptr;
    return wrap(position++);
}

// The result is not entered in handedOut: the caller must delete it, and Close does not touch it.
// Rejected candidates are freed on the spot by the unique_ptr.
CertificateCAPI* CertStoreCAPI::FindIssuer(X509* subject)
{
    if (!open || subject == nullptr)
        return nullptr;
    for (SystemStore* store : {userStore.get(), machineStore.get(), secondUserStore.get()}) {
        if (store == nullptr)
            continue;
        for (const auto& entry : store->certificates()) {
            std::unique_ptr<CertificateCAPI> candidate(certificateOf(entry.der, entry.certificate, platform));
            X509* issuer = candidate->getContext();
            // X509_check_issued compares names and extensions without verifying the signature,
            // which sorts out most candidates before the costlier key check.
            if (issuer == nullptr || X509_check_issued(issuer, subject) != X509_V_OK)
                continue;
            // The issuer is the certificate whose key verifies the signature; one that only
            // bears the name is none.
            EVP_PKEY* key = X509_get0_pubkey(issuer);
            // Only a result of 1 means verified; 0 is a wrong signature and a negative value an
            // error. Both can leave entries in OpenSSL's error queue, which is cleared before the
            // next candidate.
            if (key != nullptr && X509_verify(subject, key) == 1) {
                candidate->setStoreProperties(entry.keyReference.toStdString(), entry.friendlyName.toStdString());
                return candidate.release();
            }
            ::Platform::OpenSsl::clearErrors();
        }
    }
    return nullptr;
}

// Does not ask for open: after Close all three pointers are null and the list is empty. A CRL held
// by two of the stores is listed twice.
QList<QByteArray> CertStoreCAPI::Crls() const
{
    QList<QByteArray> result;
    for (SystemStore* store : {userStore.get(), machineStore.get(), secondUserStore.get()})
        if (store != nullptr)
            result.append(store->crls());
    return result;
}

}  // namespace Crypto
