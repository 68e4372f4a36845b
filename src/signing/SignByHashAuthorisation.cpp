/*
 * Decides whether a request to sign a ready-made hash is vouched for by an accepted server.
 * verifySignByHashInput decodes the server's certificate, lets acceptedByTrustList match it
 * against the trusted entries by name, issuer and, on request, revocation, and only then checks
 * the RSA signature over the text. A failing step leaves its code and text in result. The success
 * code is set by the trust list step, before the signature is checked, so later failures must
 * overwrite it.
 */
#include "signing/SignByHashAuthorisation.h"

#include <QByteArray>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/CRLDownloaderCAPI.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "crypto/DNAttributeMap.h"
#include "crypto/DownloadLDAPCRL.h"
#include "crypto/Hash.h"
#include "crypto/Platform.h"
#include "crypto/URLDownloadBuffer.h"
#include "platform/chain/ChainEngine.h"
#include "signing/Base64.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"

namespace {

// Codes and catalogue texts of the authorisation.
constexpr int badSignatureCode = -62;
constexpr int badSignatureText = 181;
constexpr int undecodableCode = -64;
constexpr int undecodableText = 183;
constexpr int unusableTrustedCode = -65;
constexpr int unusableTrustedText = 184;
constexpr int otherNameCode = -66;
constexpr int otherNameText = 185;
constexpr int notIssuedCode = -68;
constexpr int notIssuedText = 187;
constexpr int cryptoFailureCode = -69;
constexpr int cryptoFailureText = 188;

// Hash types the server may have signed with, strongest first.
constexpr int serverDigests[] = {Crypto::HashSHA256, Crypto::HashSHA1};

// Copies the bytes, so the array stays valid after the vector is gone; downloadCrl depends on that
// when it returns the content of a local vector.
QByteArray bytesOf(const std::vector<unsigned char>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Null covers no bytes, no object and an object that gives no encoding back, so callers need a
// single test and then set the code that fits their own step.
std::unique_ptr<Crypto::Certificate> certificateOf(Crypto::Platform* platform, const std::vector<unsigned char>& der)
{
    if (der.empty())
        return nullptr;
    std::unique_ptr<Crypto::Certificate> certificate(platform->CreateCertificate(der.data(), int(der.size())));
    // A platform returns an empty certificate for bytes that do not decode.
    std::vector<unsigned char> encoded;
    if (!certificate || !certificate->GetEncoded(encoded) || encoded.empty())
        return nullptr;
    return certificate;
}

// One CRL from a distribution point (PEM already decoded), or nothing.
QByteArray downloadCrl(const std::string& url)
{
    if (startsWithNoCase(url, "ldap://")) {
        Crypto::CRLDownloadResult result;
        if (!DownloadLDAPCRL(url, result) || !result.crl)
            return {};
        return bytesOf(*result.crl);
    }
    URLDownloadBuffer buffer;
    if (!buffer.Download(url))
        return {};
    std::vector<unsigned char> crl(static_cast<size_t>(buffer.GetTotalLength()));
    // The count that CopyData reports decides the final size, so a copy shorter than the announced
    // length leaves no zero bytes behind the CRL.
    crl.resize(static_cast<size_t>(buffer.CopyData(crl.data(), true)));
    return bytesOf(crl);
}

// True when a current CRL from the server certificate's distribution points, signed by the
// trusted certificate, does not list it. No such CRL: the state is unknown, which does not
// pass.
bool serverNotRevoked(Crypto::Certificate* server, Crypto::Certificate* issuer)
{
    std::vector<unsigned char> serverDer, issuerDer;
    server->GetEncoded(serverDer);
    issuer->GetEncoded(issuerDer);
    std::vector<std::string> urls;
    if (Crypto::CRLDownloaderCAPI::GetCRLURLs(serverDer, urls) != 0) {
        logDebugFormat("SignHash: the server certificate names no CRL distribution point");
        return false;
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const std::string& url : urls) {
        const QByteArray crl = downloadCrl(url);
        // A distribution point that delivers nothing decides nothing; the next address gets its
        // turn.
        if (crl.isEmpty())
            continue;
        // Each CRL is judged alone. Good or revoked ends the search at once, and another state
        // moves on to the next address: if the first CRL is unusable and the second says good, the
        // answer is true.
        const std::uint32_t state =
            Platform::Chain::revocationByCrls(bytesOf(serverDer), bytesOf(issuerDer), {crl}, now);
        if (state == Platform::Chain::RevocationGood)
            return true;
        if (state == Platform::Chain::RevocationRevoked) {
            logDebugFormat("SignHash: the server certificate is revoked");
            return false;
        }
    }
    logDebugFormat("SignHash: no usable CRL for the server certificate");
    return false;
}

// The trusted certificate that accepts server, or false with the last code set (a code of
// its own when no entry set one).
bool acceptedByTrustList(Crypto::Certificate* server, SigningResult& result, std::int16_t language,
                         Crypto::Platform* platform, bool checkCrl, bool checkTime)
{
    const std::string displayName = server->GetDisplayName();
    // Tells whether an entry left a code. Later entries overwrite earlier ones: if the first entry
    // fails on issuing (-68) and the second on the name (-66), the caller sees -66.
    bool codeSet = false;
    for (const TrustedSignByHashCertificate& entry : trustedSignByHashCertificates()) {
        if (GetCommonName(entry.subjectDN) != displayName) {
            result.setCatalogueError(otherNameCode, otherNameText, language);
            codeSet = true;
            continue;
        }
        const std::unique_ptr<Crypto::Certificate> trusted = certificateOf(platform, entry.der);
        if (!trusted) {
            result.setCatalogueError(unusableTrustedCode, unusableTrustedText, language);
            codeSet = true;
            continue;
        }
        // An entry with the right name but another issuer sets no code, so an earlier entry's code
        // stays. If no entry set one, the fallback after the loop reports -68.
        if (!CompareDN(server->GetIssuerDN(), trusted->GetSubjectDN(), false))
            continue;
        // The order matters for cost: CRLs are downloaded only with checkCrl, and only after
        // IsIssuedBy has accepted the certificate.
        if (server->IsIssuedBy(trusted.get(), checkCrl, checkTime) &&
            (!checkCrl || serverNotRevoked(server, trusted.get()))) {
            // Wipes the code of an earlier entry, such as -66 from a first entry with another
            // name, since one accepting entry is enough.
            result.setError(ResultCode::Success, std::string());
            return true;
        }
        result.setCatalogueError(notIssuedCode, notIssuedText, language);
        codeSet = true;
    }
    // No entry with the server's issuer (or no entry at all): nothing vouches for it.
    if (!codeSet)
        result.setCatalogueError(notIssuedCode, notIssuedText, language);
    return false;
}

}  // namespace

bool verifySignByHashInput(const std::string& signedText, const std::string& signatureBase64,
                           const std::string& certificateBase64, SigningResult& result, int language,
                           Crypto::Platform* platform, bool checkCrl, bool checkTime)
{
    const auto lang = static_cast<std::int16_t>(language);
    try {
        // A null platform ends like a certificate that does not decode, with -64, and is never
        // dereferenced further down.
        const std::unique_ptr<Crypto::Certificate> server =
            platform ? certificateOf(platform, base64Decode(certificateBase64)) : nullptr;
        if (!server) {
            result.setCatalogueError(undecodableCode, undecodableText, lang);
            return false;
        }
        if (!acceptedByTrustList(server.get(), result, lang, platform, checkCrl, checkTime))
            return false;

        // The server signs with RSA PKCS#1 v1.5; its DigestInfo names SHA-256 or SHA-1.
        const std::vector<unsigned char> signature = base64Decode(signatureBase64);
        // Another key algorithm or an empty signature skips the loop and ends as a bad signature,
        // -62.
        if (server->GetKeyAlgorithm() == Crypto::KeyAlgorithmRSA && !signature.empty()) {
            // Every round hashes the whole text anew in a fresh object. A SHA-1 signature fails
            // the SHA-256 round and passes in the second; the return then leaves the success code
            // from acceptedByTrustList in place.
            for (int hashType : serverDigests) {
                const std::unique_ptr<Crypto::Hash> hash(platform->CreateHash(hashType));
                if (!hash) {
                    result.setCatalogueError(cryptoFailureCode, cryptoFailureText, lang);
                    return false;
                }
                hash->Update(reinterpret_cast<const unsigned char*>(signedText.data()), int(signedText.size()));
                if (server->VerifyHash(hash.get(), signature) == Crypto::HashVerifyValid)
                    return true;
            }
        }
        result.setCatalogueError(badSignatureCode, badSignatureText, lang);
        return false;
    } catch (const std::exception& e) {
        logDebugFormat("SignHash: checking the server signature failed: %s", e.what());
    } catch (...) {
        logDebugFormat("SignHash: checking the server signature failed");
    }
    // Both handlers fall through to here. An exception thrown after the trust list accepted the
    // certificate would otherwise leave code 1 in result beside a false return.
    result.setCatalogueError(cryptoFailureCode, cryptoFailureText, lang);
    return false;
}
