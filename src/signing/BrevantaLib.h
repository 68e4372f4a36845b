#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DataSignatureVerifier;
struct ApiRequest;
struct CertificateInfo;
struct PdfRequest;
struct SigningResult;
struct TimestampRequest;
struct XmlRequest;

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
    SigningResult VerifyPDF(PdfRequest& request);

    // XML Encryption and decryption. They run on the XML engine and are defined in its
    // library (zentrel_xmlsig), which their callers link. Each saves the result to the
    // first of saveFileNames when one is given (keeping result only with option 44).
    //
    // Encrypts the request's input for the certificate of its first filter, looked up among
    // personal and other people's certificates (personal only with option 15): -3 without a
    // filter, -27 when it names no certificate.
    SigningResult Encrypt(XmlRequest& request);
    // Encrypts the request's input for one certificate given as Base64 of its DER encoding;
    // -27 when the text holds no certificate.
    SigningResult EncryptForCertificate(XmlRequest& request, const std::string& certificateBase64);
    // Decrypts the request's input. When the request names a certificate (its first filter),
    // only that personal certificate's key is used and no dialog is shown; otherwise the key
    // is searched by the KeyInfo of the encrypted keys and the user may be asked. The
    // request's certificates then describe the certificate used. A decrypted whole input
    // comes back as Base64 text in result, an element decryption as the document's text.
    SigningResult Decrypt(XmlRequest& request);

    // XML signatures and time stamps, on the XML engine (defined in zentrel_xmlsig like the
    // encryption entries). Signing and batch signing save to saveFileNames (or through the
    // save dialog with option 45) and keep result only with option 44.
    //
    // Signs the request's input: with hmacPassword an HMAC signature without certificate,
    // else with the certificate of the first filter (-3 without filter, -27 when it names
    // none). Empty node paths become "X;" (the document element).
    SigningResult SignXML(XmlRequest& request);
    // Signs each input with the certificate of the first filter; per-input lists must be
    // empty or as long as the inputs (-300, no log line).
    std::vector<SigningResult> BatchSignXML(XmlRequest& request);
    // Verifies the input's signatures (library exceptions end as error 0 with their text).
    SigningResult VerifyXML(XmlRequest& request);
    // Per signature, whether its Id is the watermark Id of its signing time; no other check.
    SigningResult VerifyXMLSignatures(XmlRequest& request);
    // Time-stamps the input (option 43: adds XAdES-T to its signature; option 68: RFC 3161);
    // a certificate filter names the TLS client certificate (-3 when it names none).
    SigningResult Timestamp(TimestampRequest& request);
    // Checks the XML time stamp TSPFile against the input, or without TSPFile verifies the
    // input's XML signatures.
    SigningResult VerifyTimestamp(TimestampRequest& request);
    // The signature value over text's digest (hash type of Crypto::Platform::CreateHash) with
    // the certificate's key, Base64 on one line; empty on failure.
    std::string SignText(const std::string& text, int hashType, Crypto::Certificate* certificate);

    // True only when signatureBase64 (Base64 text of an RSA PKCS#1 v1.5 signature over the
    // SHA-1 digest of data) verifies with the deployment's data-signature certificate (INI
    // "signing/dataSignatureCertificate"); always false without one or for an empty
    // signature text. Any thread may call it.
    bool VerifyDataSignature(const std::string& data, const std::string& signatureBase64) const;

    // Reports a failure (or, with code 1, a success) in a result: stores the code (16 bits)
    // and the message in its error and errorMessage, and logs every code other than 1.
    static void SetError(SigningResult& result, int code, const std::string& message);

    // As SetError, with the catalogue text of messageNumber in the given language (empty
    // when the catalogue has none); a failure writes one more log line first.
    static void SetCatalogueError(SigningResult& result, int code, int messageNumber, std::int16_t language);

private:
    BrevantaLib();
    // The registry, ordered by store number.
    static const std::map<int, Crypto::Platform*>& registry();

    std::unique_ptr<DataSignatureVerifier> dataSignatureVerifier;
};
