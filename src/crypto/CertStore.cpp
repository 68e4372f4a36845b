/*
 * Searches a certificate store by walking it with First and Next, which the platform's store class
 * implements, and putting each certificate to the search criterion and the owner's settings in
 * Accepts. findFirst carries the single-result searches here, Find chains several of them from the
 * narrowest criterion to the widest, and FindAll and FindAllBySubject walk the store themselves.
 * The position of a walk belongs to the store, so a search started within another walk of the same
 * store would disturb it.
 */
#include "crypto/CertStore.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

#include "base/StringTools.h"
#include "crypto/Certificate.h"
#include "crypto/CertificateSearchKey.h"
#include "crypto/DNAttributeMap.h"
#include "crypto/Platform.h"
#include "crypto/PublicKey.h"

namespace Crypto {

namespace {

// The text alone decides which comparison is made, and there is no fallback: a display name that
// contains a DN special character is compared only as a DN.
bool subjectMatches(Certificate* certificate, const std::string& subject)
{
    if (ContainsDNSpecialChars(subject))
        return CompareDN(subject, certificate->GetSubjectDN(), false);
    return certificate->GetDisplayName() == subject;
}

// issuerOrder counts only for the short name; the DN comparison does not use it.
bool issuerMatches(Certificate* certificate, const std::string& issuer, bool issuerOrder)
{
    if (ContainsDNSpecialChars(issuer))
        return CompareDN(issuer, certificate->GetIssuerDN(), false);
    return certificate->GetIssuerShortName(issuerOrder) == issuer;
}

}  // namespace

// Adds to the names already set and clears nothing; the set drops repeats, so "A;B;A" adds A and
// B.
void CertStore::setCANames(const std::string& names)
{
    for (const std::string& name : splitString(names, ';', false))
        caNames.insert(name);
}

bool CertStore::Accepts(Certificate* certificate, bool issuerOrder)
{
    if (!certificate)
        return false;
    if (!caNames.empty() && caNames.count(certificate->GetIssuerShortName(issuerOrder)) == 0)
        return false;
    if (keyUsage != 0 && certificate->GetKeyUsage().count(keyUsage) == 0)
        return false;
    if (privateKeyOnly && !certificate->HasPrivateKey())
        return false;
    // The bound is strict: a certificate whose NotAfter is the current second is refused.
    // NotBefore is not looked at.
    if (checkValidity && !(static_cast<std::int64_t>(std::time(nullptr)) < certificate->GetNotAfter()))
        return false;
    return true;
}

// Walks the store and answers the first accepted certificate for which matches holds.
static Certificate* findFirst(CertStore& store, bool issuerOrder, const std::function<bool(Certificate*)>& matches)
{
    for (Certificate* certificate = store.First(); certificate; certificate = store.Next()) {
        // The criterion runs first, so the settings are tested only on certificates that match. A
        // match that is refused does not end the walk: an expired certificate is passed over for a
        // valid one with the same subject further on.
        if (matches(certificate) && store.Accepts(certificate, issuerOrder))
            return certificate;
    }
    return nullptr;
}

Certificate* CertStore::FindBySha1Hash(const std::vector<unsigned char>& hash, bool issuerOrder)
{
    return findFirst(*this, issuerOrder, [&](Certificate* c) { return c->GetSHA1Hash() == hash; });
}

Certificate* CertStore::FindByIssuerSerial(const std::string& issuer, const BigInteger& serial, bool issuerOrder)
{
    // A serial number is unique only within one issuer, so both must match.
    return findFirst(*this, issuerOrder, [&](Certificate* c) {
        return c->GetSerialNumber() == serial && issuerMatches(c, issuer, issuerOrder);
    });
}

Certificate* CertStore::FindByIssuer(const std::string& issuer, bool issuerOrder)
{
    return findFirst(*this, issuerOrder, [&](Certificate* c) { return issuerMatches(c, issuer, issuerOrder); });
}

Certificate* CertStore::FindBySubject(const std::string& subject, bool issuerOrder)
{
    return findFirst(*this, issuerOrder, [&](Certificate* c) { return subjectMatches(c, subject); });
}

Certificate* CertStore::FindBySubjectAndIssuer(const std::string& subject, const std::string& issuer, bool issuerOrder)
{
    return findFirst(*this, issuerOrder, [&](Certificate* c) {
        return subjectMatches(c, subject) && issuerMatches(c, issuer, issuerOrder);
    });
}

Certificate* CertStore::FindByKeyIdentifier(const std::vector<unsigned char>& keyIdentifier, bool issuerOrder)
{
    return findFirst(*this, issuerOrder, [&](Certificate* c) { return c->GetKeyIdentifier() == keyIdentifier; });
}

Certificate* CertStore::FindByMatcher(PublicKey* key, bool issuerOrder)
{
    if (!key || !platform)
        return nullptr;
    return findFirst(*this, issuerOrder, [&](Certificate* c) {
        // A key object is made for each certificate visited and freed at once; a certificate that
        // yields none does not match.
        std::unique_ptr<PublicKey> own(platform->CreatePublicKey(c));
        return own && key->IsEqual(own.get());
    });
}

// A criterion that finds nothing is not final, the next one is tried. A key with a hash the store
// lacks and an issuer it knows returns the first accepted certificate of that issuer, so the
// result need not have the hash asked for. FindAll, in contrast, requires every criterion given.
Certificate* CertStore::Find(const CertificateSearchKey& key, bool issuerOrder)
{
    if (!key.hash.empty()) {
        if (Certificate* found = FindBySha1Hash(key.hash, issuerOrder))
            return found;
    }
    // Serial number 0 stands for "not given", and a serial number without an issuer is ignored.
    if (key.serialNumber != BigInteger(0) && !key.issuer.empty()) {
        if (Certificate* found = FindByIssuerSerial(key.issuer, key.serialNumber, issuerOrder))
            return found;
    }
    if (!key.subject.empty()) {
        if (!key.issuer.empty()) {
            if (Certificate* found = FindBySubjectAndIssuer(key.subject, key.issuer, issuerOrder))
                return found;
        }
        if (Certificate* found = FindBySubject(key.subject, issuerOrder))
            return found;
    }
    if (!key.issuer.empty())
        return FindByIssuer(key.issuer, issuerOrder);
    return nullptr;
}

int CertStore::FindAll(const CertificateSearchKey& key, std::vector<Certificate*>& collection, bool issuerOrder)
{
    const bool bySerial = key.serialNumber != BigInteger(0);
    int count = 0;
    for (Certificate* certificate = First(); certificate; certificate = Next()) {
        if (!key.hash.empty() && certificate->GetSHA1Hash() != key.hash)
            continue;
        if (bySerial && !(certificate->GetSerialNumber() == key.serialNumber))
            continue;
        if (!key.issuer.empty() && !issuerMatches(certificate, key.issuer, issuerOrder))
            continue;
        if (!key.subject.empty() && !subjectMatches(certificate, key.subject))
            continue;
        if (!Accepts(certificate, issuerOrder))
            continue;
        // Duplicates are told by pointer, not by content. The count rises even for a certificate
        // already in collection: with three matches, one of them present before, two are appended
        // and 3 is returned.
        if (std::find(collection.begin(), collection.end(), certificate) == collection.end())
            collection.push_back(certificate);
        ++count;
    }
    return count;
}

std::vector<Certificate*> CertStore::FindAllBySubject(const std::string& subject, bool issuerOrder)
{
    std::vector<Certificate*> found;
    for (Certificate* certificate = First(); certificate; certificate = Next()) {
        if (subjectMatches(certificate, subject) && Accepts(certificate, issuerOrder))
            found.push_back(certificate);
    }
    return found;
}

}  // namespace Crypto
