#pragma once

#include <vector>

#include "crypto/CertStore.h"

typedef struct CERTCertListStr CERTCertList;
typedef struct CERTCertListNodeStr CERTCertListNode;

namespace Crypto {

class CertificateNSS;

// The certificates of every NSS token and user database: store type 1 lists them all,
// every other type only those with a private key. A certificate held by several tokens is
// listed once. Certificates handed out stay valid until the store is destroyed.
class CertStoreNSS : public CertStore {
public:
    explicit CertStoreNSS(Platform* platform);
    ~CertStoreNSS() override;

    bool Open(int storeType) override;
    Certificate* First() override;
    Certificate* Next() override;

    // A new certificate list (the caller destroys it), null when none could be made.
    static CERTCertList* BuildCertList(bool userCertificatesOnly);

private:
    Certificate* HandOut(CERTCertListNode* node);
    // The certificates NSSManager::PersonalCertificateDers names.
    static CERTCertList* PersonalCertList();

    CERTCertList* list = nullptr;
    CERTCertListNode* current = nullptr;
    std::vector<CertificateNSS*> handedOut;
};

}  // namespace Crypto
