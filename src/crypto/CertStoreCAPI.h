#pragma once

#include <openssl/x509.h>

#include <QByteArray>
#include <QList>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CertStore.h"

namespace Platform {
namespace Certstore {
class SystemStore;
struct StoreEntry;
}  // namespace Certstore
}  // namespace Platform

namespace Crypto {

class CertificateCAPI;

// The system stores of the certificate-store platform as one collection: the current
// user's store of a name, then the machine's store of that name (read-only), then, for
// "MIX", the user's "AddressBook". A certificate in two of them is listed twice.
class CertStoreCAPI : public CertStore {
public:
    explicit CertStoreCAPI(Platform* platform);
    ~CertStoreCAPI() override;

    // Type 1 and 3 "Root", 2 "AddressBook", 4 "MIX", any other "MY"; opened read-only.
    bool Open(int storeType) override;
    Certificate* First() override;
    Certificate* Next() override;
    // Compares the stored hashes, so that only the match becomes a certificate object.
    Certificate* FindBySha1Hash(const std::vector<unsigned char>& hash, bool issuerOrder) override;

    // (Re)opens the collection of a store name; false when the user store cannot be opened.
    bool OpenByName(const std::string& name, bool readOnly);
    void Close();

    // The first certificate of the collection that names and signed subject (its key verifies
    // subject's signature); null when none. The result belongs to the caller.
    CertificateCAPI* FindIssuer(X509* subject);
    // Every CRL of the collection (DER).
    QList<QByteArray> Crls() const;

private:
    // One certificate of the collection as the stores gave it: DER, decoded object, SHA-1,
    // key reference and friendly name.
    struct Item {
        QByteArray der;
        std::shared_ptr<X509> certificate;
        QByteArray sha1;
        std::string keyReference;
        std::string friendlyName;
    };

    void takeSnapshot();
    Certificate* wrap(std::size_t index);

    std::unique_ptr<::Platform::Certstore::SystemStore> userStore;
    std::unique_ptr<::Platform::Certstore::SystemStore> machineStore;
    std::unique_ptr<::Platform::Certstore::SystemStore> secondUserStore;
    bool open = false;
    std::vector<Item> snapshot;
    std::size_t position = 0;
    std::vector<Certificate*> handedOut;
};

}  // namespace Crypto
