#include "platform/chain/ChainStores.h"

#include <openssl/x509.h>

#include <mutex>
#include <utility>

#include "platform/certstore/SystemStore.h"

namespace Platform {
namespace Chain {

namespace {

using Certstore::Location;
using Certstore::SystemStore;

constexpr Location locations[] = {Location::CurrentUser, Location::LocalMachine};
// The stores chains are built from, those of certificates and those of CRLs.
constexpr const char* storeNames[] = {"ROOT", "CA", "MY"};
constexpr const char* crlStoreNames[] = {"CA", "ROOT"};

// The stores as read last, and the lock that guards the pointer (not what it points to, which is
// never changed once read).
struct Kept {
    std::mutex lock;
    std::shared_ptr<const ChainStores> stores;
};

Kept& kept()
{
    // Kept to the end of the process: nothing to tear down at exit.
    static Kept* instance = new Kept;
    return *instance;
}

}  // namespace

ChainStores::ChainStores(QByteArray state)
    : state(std::move(state)), trusted(X509_STORE_new()), pool(sk_X509_new_null())
{
    X509_STORE_set_check_issued(trusted.get(), issuedByKey);
}

int ChainStores::issuedByKey(X509_STORE_CTX*, X509* subject, X509* issuer)
{
    // A name match alone would let a certificate made in a trusted name by any key pass (OpenSSL's
    // own test stops at the names and key identifiers, and reports the failed signature only after
    // it has taken the certificate as the issuer).
    if (X509_NAME_cmp(X509_get_issuer_name(subject), X509_get_subject_name(issuer)) != 0)
        return 0;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool verified = key != nullptr && X509_verify(subject, key) == 1;
    OpenSsl::clearErrors();
    return verified ? 1 : 0;
}

ChainStores::~ChainStores() = default;

QByteArray ChainStores::filesState()
{
    QByteArray state;
    for (const char* name : storeNames)
        for (Location location : locations)
            if (const auto store = SystemStore::open(location, name, true))
                state += store->filesState();
    return state;
}

void ChainStores::read()
{
    for (const char* name : storeNames) {
        const bool anchor = qstrcmp(name, "ROOT") == 0;
        for (Location location : locations) {
            const auto store = SystemStore::open(location, name, true);
            if (!store)
                continue;
            // The store decoded each certificate already; the chain shares its objects.
            for (const Certstore::StoreEntry& entry : store->certificates()) {
                X509* certificate = entry.certificate.get();
                if (certificate == nullptr)
                    continue;
                if (anchor) {
                    X509_STORE_add_cert(trusted.get(), certificate);
                } else if (X509_up_ref(certificate) == 1 && sk_X509_push(pool.get(), certificate) <= 0) {
                    X509_free(certificate);
                }
            }
        }
    }
    for (const char* name : crlStoreNames)
        for (Location location : locations)
            if (const auto store = SystemStore::open(location, name, true))
                for (const QByteArray& der : store->crls())
                    if (OpenSsl::X509CrlPtr crl = OpenSsl::crlFromDer(der.constData(), size_t(der.size())))
                        revocationLists.push_back(std::move(crl));
    OpenSsl::clearErrors();
}

std::shared_ptr<const ChainStores> ChainStores::current()
{
    // Named before anything is read: a file that changes while it is read shows at the next look.
    QByteArray now = filesState();
    Kept& last = kept();
    std::lock_guard<std::mutex> guard(last.lock);
    if (last.stores && last.stores->state == now)
        return last.stores;
    std::shared_ptr<ChainStores> fresh(new ChainStores(std::move(now)));
    fresh->read();
    last.stores = fresh;
    return fresh;
}

}  // namespace Chain
}  // namespace Platform
