/*
 * Builds certificate chains with OpenSSL, notes what failed at which position, and turns the
 * failures into trust-status bits. Chain verification goes through verify(), whose callback
 * records each error and lets OpenSSL carry on, so callers read the recorded errors and not just
 * OpenSSL's result. getCertificateChain spreads those errors over the chain's elements and then
 * adds revocation, while verifiedChain hands back the chain that was built. Revocation is decided
 * in crlLookup, whether the CRLs were stored, fetched or passed in by the caller. The fetch
 * function is the one piece of state this code itself keeps between calls.
 */
#include "platform/chain/ChainEngine.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <utility>

#include "platform/chain/ChainStores.h"
#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Chain {

namespace {

using OpenSsl::X509CrlPtr;
using OpenSsl::X509Ptr;

// Atomic because it may be set while another thread checks a chain. A check copies it to a local
// once per element, so the null test and the call use the same pointer.
std::atomic<CrlFetch> crlFetch{nullptr};

// Gives null for bytes that do not decode; callers test for that and not for an error code.
X509Ptr decode(const QByteArray& der)
{
    return OpenSsl::certificateFromDer(der.constData(), size_t(der.size()));
}

QByteArray encode(X509* cert)
{
    const std::vector<unsigned char> der = OpenSsl::toDer(cert, i2d_X509);
    return QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size()));
}

// Several OpenSSL errors share one bit, so the bit alone does not tell which occurred. An error
// not listed becomes TrustInvalidExtension, so it still marks the chain as faulty. The first group
// also decides what onlyTimeErrors() tolerates: an error moved into it would no longer stop a
// chain from being trusted.
std::uint32_t mapVerifyError(int error)
{
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return TrustIsNotTimeValid;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return TrustIsNotSignatureValid;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return TrustIsUntrustedRoot;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return TrustIsPartialChain;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
            return TrustInvalidBasicConstraints;
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        case X509_V_ERR_INVALID_PURPOSE:
            return TrustIsNotValidForUsage;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            return TrustInvalidPolicyConstraints;
        case X509_V_ERR_PERMITTED_VIOLATION:
            return TrustHasNotPermittedNameConstraint;
        case X509_V_ERR_EXCLUDED_VIOLATION:
            return TrustHasExcludedNameConstraint;
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return TrustHasNotSupportedNameConstraint;
        default:
            return TrustInvalidExtension;
    }
}

// Filled in the order OpenSSL reports; one depth can appear several times with different errors.
struct Collector {
    std::vector<std::pair<int, int>> errors;  // (depth, OpenSSL error)
};

// Returning 1 also overrides the error for OpenSSL, so X509_verify_cert can report success for a
// chain with faults. The recorded errors must be looked at as well.
int collectErrors(int ok, X509_STORE_CTX* ctx)
{
    if (ok)
        return 1;
    auto* collector = static_cast<Collector*>(X509_STORE_CTX_get_app_data(ctx));
    if (collector)
        collector->errors.emplace_back(X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx));
    return 1;  // keep going: every error of the chain is reported
}

// A verification of leaf against trusted, with untrusted certificates to build the chain of.
struct Verification {
    // The context keeps a raw pointer to the collector beside it, so the object must stay where it
    // is from verify() until its last use.
    OpenSsl::X509StoreCtxPtr ctx{X509_STORE_CTX_new()};
    Collector collector;
    bool completed = false;

    // The errors of the chain but validity periods: a chain without them is trusted.
    bool onlyTimeErrors() const
    {
        // Also true when no error was recorded, including before verify() ran, so callers test
        // `completed` along with it.
        return std::all_of(collector.errors.begin(), collector.errors.end(), [](const std::pair<int, int>& error) {
            return mapVerifyError(error.second) == TrustIsNotTimeValid;
        });
    }
    // Borrowed from the context: the stack and its certificates are valid only while this
    // Verification lives.
    STACK_OF(X509) * chain() const { return X509_STORE_CTX_get0_chain(ctx.get()); }
};

// Verifies leaf at `at` (seconds), or whatever the validity periods say without checkTime.
void verify(Verification& verification, X509_STORE* trusted, X509* leaf, STACK_OF(X509) * untrusted, std::int64_t at,
            bool checkTime)
{
    X509_STORE_CTX* ctx = verification.ctx.get();
    // Has to come first: initialising resets the context, which would discard app data, a callback
    // or parameters set earlier.
    X509_STORE_CTX_init(ctx, trusted, leaf, untrusted);
    X509_STORE_CTX_set_app_data(ctx, &verification.collector);
    X509_STORE_CTX_set_verify_cb(ctx, collectErrors);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // Without checkTime the value of `at` is not used; callers may pass 0.
    if (!checkTime)
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
    else
        X509_VERIFY_PARAM_set_time(param, static_cast<std::time_t>(at));
    // Means that the verification ran to its end, not that the chain is good, since collectErrors
    // lets faults pass.
    verification.completed = X509_verify_cert(ctx) == 1;
    OpenSsl::clearErrors();
}

// Serves certificates and CRLs alike. A missing start fails, but a missing end means no limit, as
// for a CRL without nextUpdate. The start is inclusive: X509_cmp_time gives -1 for a time equal to
// `at`, which counts as begun.
bool timeValidAt(const ASN1_TIME* notBefore, const ASN1_TIME* notAfter, std::time_t at)
{
    if (notBefore == nullptr || X509_cmp_time(notBefore, &at) > 0)
        return false;
    return notAfter == nullptr || X509_cmp_time(notAfter, &at) >= 0;
}

// The chain of chain's first certificate (then its issuers) as it verifies to trusted, whatever the
// validity periods; empty when it does not.
std::vector<QByteArray> verifiedChainTo(const std::vector<QByteArray>& chain, X509_STORE* trusted)
{
    // The result is the chain OpenSSL built, not the input: given {leaf, A, unrelated} with A
    // issued by a trusted root, it is {leaf, A, root}.
    std::vector<QByteArray> result;
    X509Ptr leaf = chain.empty() ? X509Ptr() : decode(chain.front());
    if (!leaf)
        return result;
    // Issuers that do not decode are skipped. A certificate is released only once the push
    // succeeded; from then on the stack owns it, otherwise the smart pointer still frees it.
    OpenSsl::X509StackPtr given(sk_X509_new_null());
    for (std::size_t i = 1; i < chain.size(); ++i)
        if (X509Ptr cert = decode(chain[i]))
            if (sk_X509_push(given.get(), cert.get()) > 0)
                cert.release();
    Verification verification;
    verify(verification, trusted, leaf.get(), given.get(), 0, false);
    STACK_OF(X509)* built = verification.chain();
    // All three tests are needed: a completed run may still hold faults such as an untrusted root,
    // which only the recorded errors show.
    if (!verification.completed || built == nullptr || !verification.onlyTimeErrors())
        return result;
    for (int i = 0; i < sk_X509_num(built); ++i)
        result.push_back(encode(sk_X509_value(built, i)));
    return result;
}

// The revocation state of `cert` from the newest CRL of its issuer valid at `at`.
std::uint32_t crlLookup(X509* cert, X509* issuer, const std::vector<X509CrlPtr>& crls, std::time_t at)
{
    // Without the issuer's key no CRL can be checked, so the state is unknown rather than good.
    if (issuer == nullptr)
        return RevocationOffline;
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer);
    X509_CRL* best = nullptr;
    for (const auto& crl : crls) {
        // The name comparison is cheap and comes before the signature check, which is costly.
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(cert)) != 0)
            continue;
        // Compared with 1 because OpenSSL returns 0 for a bad signature and may return a negative
        // value for other failures.
        if (issuerKey == nullptr || X509_CRL_verify(crl.get(), issuerKey) != 1)
            continue;
        if (!timeValidAt(X509_CRL_get0_lastUpdate(crl.get()), X509_CRL_get0_nextUpdate(crl.get()), at))
            continue;
        // The latest lastUpdate wins; of two equal ones the first stays. `best` only points into
        // `crls`, which must outlive the lookup.
        if (best == nullptr ||
            ASN1_TIME_compare(X509_CRL_get0_lastUpdate(crl.get()), X509_CRL_get0_lastUpdate(best)) > 0)
            best = crl.get();
    }
    if (best == nullptr)
        return RevocationOffline;
    X509_REVOKED* revoked = nullptr;
    // OpenSSL returns 0 when the certificate is not listed and 2 when its entry has the reason
    // removeFromCRL; both count as good here.
    if (X509_CRL_get0_by_cert(best, &revoked, cert) == 1)
        return RevocationRevoked;
    return RevocationGood;
}

}  // namespace

// Works in three steps: verify, assign the recorded errors to elements, then check revocation. The
// order matters, because the revocation step needs `trusted` and `partial` from the earlier ones.
ChainContext getCertificateChain(const QByteArray& der, std::int64_t at, std::uint32_t flags)
{
    ChainContext context;
    X509Ptr leaf = decode(der);
    if (!leaf)
        return context;
    context.built = true;

    // The stores as this process read them, read again only when a file of theirs changed.
    const std::shared_ptr<const ChainStores> stores = ChainStores::current();

    // The chain and the CRLs used below are borrowed from this object and from `stores`, so both
    // must live until the function ends.
    Verification verification;
    verify(verification, stores->anchors(), leaf.get(), stores->issuers(), at, true);
    const Collector& collector = verification.collector;
    STACK_OF(X509)* chain = verification.chain();
    const int count = chain ? sk_X509_num(chain) : 0;
    context.trusted = verification.completed && count > 0 && verification.onlyTimeErrors();
    // Even without a chain there is one element, the certificate itself, so errors have a place to
    // go and size() - 1 below cannot wrap around.
    if (count == 0) {
        context.elements.push_back({der, 0, false, RevocationGood});
    } else {
        for (int i = 0; i < count; i++)
            context.elements.push_back({encode(sk_X509_value(chain, i)), 0, false, RevocationGood});
    }
    // Remembers whether an issuer was missing; the revocation loop then does not treat the top
    // certificate as an anchor.
    bool partial = false;
    for (const auto& error : collector.errors) {
        // OpenSSL also calls a CA whose key usage lacks keyCertSign an invalid CA; the one
        // fault is the usage.
        if (error.second == X509_V_ERR_INVALID_CA &&
            std::any_of(collector.errors.begin(), collector.errors.end(), [&](const std::pair<int, int>& other) {
                // Only the same depth counts. Both errors at depth 1 leave just
                // TrustIsNotValidForUsage there, while an invalid CA at another depth still sets
                // TrustInvalidBasicConstraints.
                return other.first == error.first && other.second == X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
            }))
            continue;
        const std::uint32_t bit = mapVerifyError(error.second);
        partial |= bit == TrustIsPartialChain;
        // Depth 0 is the end certificate, as in `elements`. Depths outside the list are clamped,
        // so no error is lost: with two elements, -1 goes to index 0 and 5 to index 1.
        size_t index = error.first < 0 ? 0 : static_cast<size_t>(error.first);
        if (index >= context.elements.size())
            index = context.elements.size() - 1;
        context.elements[index].errorStatus |= bit;
    }

    // RevocationCheckCacheOnly alone starts no check; it only keeps a requested one from fetching.
    if (flags & (RevocationCheckEndCert | RevocationCheckChain | RevocationCheckChainExcludeRoot)) {
        const std::vector<X509CrlPtr>& crls = stores->crls();
        // Both chain flags have the same effect, since the self-signed top of a complete chain is
        // skipped either way.
        const bool wholeChain = (flags & (RevocationCheckChain | RevocationCheckChainExcludeRoot)) != 0;
        const size_t last = context.elements.size() - 1;
        std::vector<QByteArray> chainDer;
        for (size_t i = 0; i < context.elements.size(); i++) {
            if (i > 0 && !wholeChain)
                break;
            // Elements and `chain` share their indexes; when no chain was built, the single
            // element is the leaf.
            X509* cert = count > 0 ? sk_X509_value(chain, int(i)) : leaf.get();
            // A self-signed anchor at the top of a complete chain is not checked.
            if (i == last && !partial && X509_check_issued(cert, cert) == X509_V_OK)
                break;
            // The next element up is the issuer. The top one has none, so crlLookup reports it
            // offline and it gets 0x01000040, the two bits set below.
            X509* issuer = (i + 1 < static_cast<size_t>(count)) ? sk_X509_value(chain, int(i + 1)) : nullptr;
            ChainElement& element = context.elements[i];
            element.revocationInfo = true;
            element.revocationResult = crlLookup(cert, issuer, crls, static_cast<std::time_t>(at));
            // Only a chain that verified to a trusted root names addresses worth asking: those
            // of any other are whatever its maker chose.
            const CrlFetch fetch = crlFetch;
            if (element.revocationResult == RevocationOffline && issuer != nullptr && fetch != nullptr &&
                context.trusted && !(flags & RevocationCheckCacheOnly)) {
                // Encoded chain for the fetch function, filled at the first fetch and reused for
                // later elements. It keeps the order of `elements`, so `i` names the same
                // certificate in both.
                if (chainDer.empty())
                    for (const ChainElement& each : context.elements)
                        chainDer.push_back(each.der);
                std::vector<X509CrlPtr> fetched;
                for (const QByteArray& crlDer : fetch(chainDer, i))
                    if (X509CrlPtr crl = OpenSsl::crlFromDer(crlDer.constData(), size_t(crlDer.size())))
                        fetched.push_back(std::move(crl));
                // Fetched CRLs pass the same name, signature and time tests as stored ones, so a
                // fetch that brings nothing suitable leaves the element offline.
                element.revocationResult = crlLookup(cert, issuer, fetched, static_cast<std::time_t>(at));
            }
            if (element.revocationResult == RevocationRevoked)
                element.errorStatus |= TrustIsRevoked;
            else if (element.revocationResult == RevocationOffline)
                element.errorStatus |= TrustRevocationStatusUnknown | TrustIsOfflineRevocation;
        }
    }

    // For example, an expired end certificate (0x1) under an untrusted root (0x20) gives 0x21 for
    // the chain.
    for (const auto& element : context.elements)
        context.errorStatus |= element.errorStatus;

    return context;
}

void setCrlFetch(CrlFetch fetch)
{
    crlFetch = fetch;
}

std::vector<QByteArray> verifiedChain(const std::vector<QByteArray>& chain)
{
    // What current() returns is held until this whole expression ends, so the anchors stay valid
    // during the call.
    return verifiedChainTo(chain, ChainStores::current()->anchors());
}

std::vector<QByteArray> verifiedChain(const std::vector<QByteArray>& chain, const std::vector<QByteArray>& anchors)
{
    OpenSsl::X509StorePtr trusted(X509_STORE_new());
    // Set before any verification, because a context copies the store's issuer check when it is
    // initialised.
    X509_STORE_set_check_issued(trusted.get(), ChainStores::issuedByKey);
    // An anchor that does not decode is skipped. The store takes its own reference to an added
    // certificate, so `root` may free its own at the end of each round.
    for (const QByteArray& anchor : anchors)
        if (X509Ptr root = decode(anchor))
            X509_STORE_add_cert(trusted.get(), root.get());
    return verifiedChainTo(chain, trusted.get());
}

// The two outputs are set even on failure. If either certificate does not decode, *signatureOk is
// false but *timeOk stays true, as it does without checkTime, so *timeOk alone does not show that
// a period was checked.
bool verifySubjectCertificate(const QByteArray& subject, const QByteArray& issuer, bool checkTime, bool* signatureOk,
                              bool* timeOk)
{
    X509Ptr s = decode(subject);
    X509Ptr i = decode(issuer);
    bool sigOk = false;
    bool tOk = true;
    if (s && i) {
        EVP_PKEY* key = X509_get0_pubkey(i.get());
        sigOk = key != nullptr && X509_verify(s.get(), key) == 1;
        if (checkTime)
            tOk = timeValidAt(X509_get0_notBefore(s.get()), X509_get0_notAfter(s.get()), std::time(nullptr));
    }
    if (signatureOk)
        *signatureOk = sigOk;
    if (timeOk)
        *timeOk = tOk;
    return s && i && sigOk && tOk;
}

// Neither certificate's own chain or validity is checked, so the caller must already trust
// `issuer`. CRLs that do not decode are dropped; if none remains, the answer is RevocationOffline.
std::uint32_t revocationByCrls(const QByteArray& subject, const QByteArray& issuer, const std::vector<QByteArray>& crls,
                               std::int64_t at)
{
    const X509Ptr s = decode(subject);
    const X509Ptr i = decode(issuer);
    if (!s || !i)
        return RevocationOffline;
    std::vector<X509CrlPtr> decoded;
    for (const QByteArray& der : crls)
        if (X509CrlPtr crl = OpenSsl::crlFromDer(der.constData(), size_t(der.size())))
            decoded.push_back(std::move(crl));
    return crlLookup(s.get(), i.get(), decoded, static_cast<std::time_t>(at));
}

}  // namespace Chain
}  // namespace Platform
