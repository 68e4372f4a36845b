#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "signing/XmlWorkerMessages.h"

namespace Crypto {
class Certificate;
class Platform;
}  // namespace Crypto

// The signing library's operations on XML documents: signatures, time stamps, encryption and
// decryption. One process-wide object on top of the signing library, whose certificate
// look-up and platforms it uses; it keeps only the last recipient certificate decoded.
// Verification and decryption, which parse documents from outside, run in the XML process
// (signing/XmlDocumentWorker), which does them with workHere().
class BrevantaLibXml {
public:
    // The object, once the signing library is prepared (the library's construction, when it
    // throws, is tried again by the next call).
    static BrevantaLibXml& instance();

    BrevantaLibXml(const BrevantaLibXml&) = delete;
    BrevantaLibXml& operator=(const BrevantaLibXml&) = delete;

    // XML Encryption and decryption. Each saves the result to the first of saveFileNames
    // when one is given (keeping result only with option 44).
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

    // XML signatures and time stamps. Signing and batch signing save to saveFileNames (or
    // through the save dialog with option 45) and keep result only with option 44. The
    // verifications need nothing of this process's library: they run wholly in the XML process.
    //
    // Signs the request's input: with hmacPassword an HMAC signature without certificate,
    // else with the certificate of the first filter (-3 without filter, -27 when it names
    // none). Empty node paths become "X;" (the document element).
    SigningResult SignXML(XmlRequest& request);
    // Signs each input with the certificate of the first filter; per-input lists must be
    // empty or as long as the inputs (-300, no log line).
    std::vector<SigningResult> BatchSignXML(XmlRequest& request);
    // Verifies the input's signatures (library exceptions end as error 0 with their text).
    static SigningResult VerifyXML(XmlRequest& request);
    // Per signature, whether its Id is the watermark Id of its signing time; no other check.
    static SigningResult VerifyXMLSignatures(XmlRequest& request);
    // Time-stamps the input (option 43: adds XAdES-T to its signature; option 68: RFC 3161);
    // a certificate filter names the TLS client certificate (-3 when it names none).
    SigningResult Timestamp(TimestampRequest& request);
    // Checks the XML time stamp TSPFile against the input, or without TSPFile verifies the
    // input's XML signatures.
    static SigningResult VerifyTimestamp(TimestampRequest& request);
    // The signature value over text's digest (hash type of Crypto::Platform::CreateHash) with
    // the certificate's key, Base64 on one line; empty on failure.
    std::string SignText(const std::string& text, int hashType, Crypto::Certificate* certificate);

    // Does a verification or decryption in this process: only the XML process calls it. A
    // decryption's result is not saved here, and its bytes stay in resultBase64. Reading a
    // time-stamp service's answer fills stamp, which is answered in its own form when the
    // result is Success.
    static SigningResult workHere(XmlWorkerJob& job, XmlWorkerTimeStamp& stamp);

private:
    BrevantaLibXml() = default;

    // The operation on request in the XML process; request comes back with its certificate
    // filters as the work left them.
    static SigningResult inWorker(XmlWorkerJob::Operation operation, XmlRequest& request);

    // A copy of the certificate that Base64 DER text decodes to, on the default platform; null
    // when it is no certificate. The last one decoded is kept: callers encrypt for the same
    // certificate again and again, and decoding it is a good part of what an encryption costs.
    std::unique_ptr<Crypto::Certificate> decodedRecipient(const std::string& certificateBase64);

    std::mutex recipientMutex;
    std::string recipientText;
    Crypto::Platform* recipientPlatform = nullptr;
    std::unique_ptr<Crypto::Certificate> recipient;
};
