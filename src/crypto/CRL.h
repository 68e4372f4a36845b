#pragma once

#include <string>
#include <vector>

typedef struct CERTCertificateStr CERTCertificate;
typedef struct CERTSignedCrlStr CERTSignedCrl;
typedef struct PLArenaPool PLArenaPool;
typedef struct SECItemStr SECItem;

namespace Crypto {

class CertificateNSS;

// The CRL of an NSS certificate's issuer: a current, correctly signed one from the NSS
// database, else one downloaded from the certificate's distribution points (and checked)
// that is then imported into the database (held in memory instead where the databases are
// read-only).
class CRL {
public:
    explicit CRL(CertificateNSS* certificate);
    ~CRL();
    CRL(const CRL&) = delete;
    CRL& operator=(const CRL&) = delete;

    // A valid CRL from the database, else a download and import. False with the reason in
    // GetStatus() (the downloader's status, or -33 when the import failed).
    bool Import();
    bool SearchForLocalCRL();
    bool Download();
    // Where NSS leaves keys out (NSSManager::LeaveKeysOut): the CRL this process downloaded
    // for the issuer before and holds in memory, when it is still current and correctly signed.
    bool SearchForKeptCRL();

    // True when der decodes as a CRL, is signed by the issuer certificate that the database
    // holds under issuerName (the CRL's own issuer when null) and, with checkTime, its
    // nextUpdate has not passed. arena: scratch space (null: a private one).
    static bool VerifyCRL(PLArenaPool* arena, const std::vector<unsigned char>& der, const SECItem* issuerName,
                          bool checkTime);

    int GetStatus() const { return status; }
    const std::vector<unsigned char>& GetCRLBytes() const { return crlBytes; }

private:
    CertificateNSS* certificate;                // not owned
    CERTCertificate* nssCertificate = nullptr;  // own reference
    CERTSignedCrl* nssCrl = nullptr;            // owned
    int status = 1;
    std::vector<unsigned char> crlBytes;
    std::string url;  // where the last download came from (the import records it)
};

}  // namespace Crypto
