#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DataSignatureVerifier;
struct ApiRequest;
struct CertificateInfo;
struct PdfRequest;
struct SigningResult;

namespace Crypto {
class Certificate;
class CertStore;
class Platform;
}  // namespace Crypto

// The signing library: one process-wide object. Constructing it prepares what every
// operation shares (OpenSSL, the trust lists, the crypto platforms registered by store
// number, the XML libraries); it holds no per-call state.
class BrevantaLib {
public:
    // The library, constructed on the first call (a throwing construction is tried again
    // by the next call) and destroyed at process exit.
    static BrevantaLib& instance();

    // Called before the first instance(): NSS starts when a request first reaches its
    // platform, not with the library. For a program that runs one request, which may never
    // need NSS; the service starts NSS with the library, so that its tokens are logged in (and
    // their PINs asked) at start-up.
    static void startNssOnFirstUse();

    ~BrevantaLib();
    BrevantaLib(const BrevantaLib&) = delete;
    BrevantaLib& operator=(const BrevantaLib&) = delete;

    // The platform registered under storeNumber (1 certificate stores, 3 NSS), or null;
    // the caller does not own it.
    static Crypto::Platform* platform(int storeNumber);

    // The platform with the lowest registered store number, or null.
    static Crypto::Platform* defaultPlatform();

    // Registers platform under storeNumber (null removes the entry). Platforms live until
    // the process ends; a replaced one is not deleted.
    static void registerPlatform(int storeNumber, Crypto::Platform* platform);

    // Makes NSS's loaded PKCS#11 modules match modules (name -> library path); nothing
    // without NSS.
    static void UpdatePKCS11Modules(const std::map<std::string, std::string>& modules);

    // The first certificate the filter names, searched in the registered platforms in
    // ascending store number (only the filter's certStore unless it is 0), expired
    // certificates included. The store that owns the certificate comes back in store; the
    // caller deletes it, after which the certificate must not be used. Null (and a null
    // store) when nothing matches.
    static Crypto::Certificate* FindCertificate(const CertificateInfo& filter, int storeType, bool issuerOrder,
                                                Crypto::CertStore*& store);

    // Appends a description of every certificate of the registered stores that passes the
    // request's filters to list (platform 1's before platform 3's). listType is the dialog
    // type (5 signing, 6 encryption, 7 decryption, 8 SSL). Always true.
    bool GetCertificates(ApiRequest& request, int listType, std::vector<CertificateInfo>& list);

    // Appends the signer's description to result.certificates and, when digestBase64 is
    // not empty, a time stamp to result.timestamps.
    void AppendSignerInfo(SigningResult& result, Crypto::Certificate* signer, const std::string& policy,
                          const std::string& digestBase64, const std::string& digestAlg,
                          const std::string& creationTime, const std::string& serialNumber, const std::string& nonce,
                          const ApiRequest& request);

    // Signs the request's first document (file or Base64 bytes) with the certificate of its
    // first filter, and saves the signed document (saveFileNames, or the save dialog with
    // option 45) and/or returns it as Base64 (no save name, or option 44). With option 39 the
    // first bytes entry is a precalculated hash instead. May add an empty save name.
    SigningResult SignPDF(PdfRequest& request);
    // The same for every document of the request with one certificate; one result per
    // document, in input order (or one result for a rejected request).
    std::vector<SigningResult> BatchSignPDF(PdfRequest& request);

    // Verifies the signatures of the request's document (the first file, or the first bytes
    // when contentType is not 0), restricted to the field named by the first sigId. An empty
    // input list gives error 0 with no text.
    // The document is loaded and verified in a process of its own (PdfVerifierWorker.h); a
    // document that passes its limits is answered with error -1 and the limit it passed.
    SigningResult VerifyPDF(PdfRequest& request);
    // The same in this process, without the limits: for the verifying process itself and for
    // measuring what the process costs.
    SigningResult VerifyPDFInProcess(PdfRequest& request);

    // True only when signatureBase64 (Base64 text of an RSA PKCS#1 v1.5 signature
    // over the SHA-256 or SHA-1 digest of data) verifies with the deployment's data-signature
    // certificate (INI "signing/dataSignatureCertificate"); always false without one, for
    // empty data or an empty signature text. Any thread may call it.
    bool VerifyDataSignature(const std::string& data, const std::string& signatureBase64) const;

private:
    BrevantaLib();
    // The registry, ordered by store number.
    static const std::map<int, Crypto::Platform*>& registry();

    std::unique_ptr<DataSignatureVerifier> dataSignatureVerifier;
};
