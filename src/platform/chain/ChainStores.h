#pragma once

#include <openssl/types.h>

#include <QByteArray>
#include <memory>
#include <vector>

#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Chain {

// What chains are built from, as the stores held it when they were read: the trust anchors (the
// user's and the machine's "ROOT" stores, the system trust bundle with the machine's), the further
// issuers (the "CA" and "MY" stores) and the CRLs (the "CA" and "ROOT" stores), each decoded once.
// A process reads them once and keeps them: every later chain is built from what was read, until a
// file of those stores is added, removed, replaced or rewritten, or the stores are looked for in
// other folders; then they are read again. Shared by every thread that builds chains; what one
// thread holds stays as it was while another reads the stores again.
class ChainStores {
public:
    // The stores as they are now: those read before, while none of their files changed.
    static std::shared_ptr<const ChainStores> current();

    ChainStores(const ChainStores&) = delete;
    ChainStores& operator=(const ChainStores&) = delete;
    ~ChainStores();

    // Whether issuer issued subject: it bears the name subject names as its issuer, and its key
    // verifies subject's signature. The anchors are looked up with it.
    static int issuedByKey(X509_STORE_CTX*, X509* subject, X509* issuer);

    X509_STORE* anchors() const { return trusted.get(); }
    STACK_OF(X509) * issuers() const { return pool.get(); }
    const std::vector<OpenSsl::X509CrlPtr>& crls() const { return revocationLists; }

private:
    explicit ChainStores(QByteArray state);
    // Names the stores' files and their versions: equal texts, the same stores.
    static QByteArray filesState();
    void read();

    QByteArray state;
    OpenSsl::X509StorePtr trusted;
    OpenSsl::X509StackPtr pool;
    std::vector<OpenSsl::X509CrlPtr> revocationLists;
};

}  // namespace Chain
}  // namespace Platform
