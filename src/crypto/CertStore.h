#pragma once

#include <set>
#include <string>
#include <vector>

#include "crypto/BigInteger.h"

struct CertificateSearchKey;

namespace Crypto {

class Certificate;
class Platform;
class PublicKey;

// A certificate store of a platform. Certificates that First and Next hand out belong to
// the store and stay valid until it is destroyed (or, on some platforms, reopened).
class CertStore {
public:
    explicit CertStore(Platform* platform) : platform(platform) {}
    virtual ~CertStore() = default;

    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;

    // Opens the store of a CertStoreType; true on success.
    virtual bool Open(int storeType) = 0;
    virtual Certificate* First() = 0;
    virtual Certificate* Next() = 0;

    // Search settings: every search hands out only certificates that pass all of them
    // (Accepts). The owner of the store sets them before searching.
    std::set<std::string> caNames;  // when not empty: the issuer's short name must be one of them
    int keyUsage = 0;               // when not 0: a KeyUsage the certificate must have
    bool privateKeyOnly = false;    // only certificates with a usable private key
    bool checkValidity = true;      // only certificates whose NotAfter lies in the future

    // Adds the ";"-separated names to caNames (empty pieces between two ";" included).
    void setCANames(const std::string& names);

    // The acceptance tests in order: CA names, key usage, private key, validity (now).
    // issuerOrder selects the issuer short name's attribute order (see GetIssuerShortName).
    bool Accepts(Certificate* certificate, bool issuerOrder);

    // Single-criterion searches: the first accepted certificate of the store that matches,
    // or null. A subject or issuer text that looks like a DN is compared as a DN with the
    // certificate's DN; any other text must equal the display name (issuer: the short
    // name) exactly.
    virtual Certificate* FindBySha1Hash(const std::vector<unsigned char>& hash, bool issuerOrder);
    Certificate* FindByIssuerSerial(const std::string& issuer, const BigInteger& serial, bool issuerOrder);
    Certificate* FindByIssuer(const std::string& issuer, bool issuerOrder);
    Certificate* FindBySubject(const std::string& subject, bool issuerOrder);
    Certificate* FindBySubjectAndIssuer(const std::string& subject, const std::string& issuer, bool issuerOrder);
    Certificate* FindByKeyIdentifier(const std::vector<unsigned char>& keyIdentifier, bool issuerOrder);
    // The first accepted certificate whose public key equals key.
    Certificate* FindByMatcher(PublicKey* key, bool issuerOrder);

    // The first certificate for a filter: by hash, then issuer and serial number, then
    // subject and issuer, subject alone, issuer alone. An empty key finds nothing.
    Certificate* Find(const CertificateSearchKey& key, bool issuerOrder);
    // Appends every accepted certificate that matches all criteria the key gives (an empty key:
    // every certificate) to collection in the store's order, each object once; returns how many
    // matched.
    int FindAll(const CertificateSearchKey& key, std::vector<Certificate*>& collection, bool issuerOrder);
    // Every accepted certificate whose subject matches.
    std::vector<Certificate*> FindAllBySubject(const std::string& subject, bool issuerOrder);

    Platform* getPlatform() const { return platform; }

protected:
    Platform* platform;
};

}  // namespace Crypto
