#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"
#include "xmlsig/AlgorithmUris.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class DOMNode;
XERCES_CPP_NAMESPACE_END

class BoundedDomParser;
class ContentIdList;
class DocumentIds;
class UsedIds;
class XadesContext;
struct SignatureInfo;
class DSIGReference;
class DSIGSignature;
class DecryptionKeys;
class FixedFileURIResolver;
class XENCCipher;
class XSECCryptoKey;
class XSECProvider;
class XSECURIResolver;
struct ApiRequest;
struct SigningResult;

namespace Crypto {
class Certificate;
class Platform;
}  // namespace Crypto

// The per-call state of one XML operation: the naming choices of the call, its request,
// the counter of generated Ids, the classification of its input and its signing time. An
// entry point builds it on its stack from the request (which it keeps owning), runs one
// operation and destroys it. It keeps no DOM objects between operations and is used by one
// thread.
class XmlContext {
    // The request kind a context was not built from: empty, and never changed. (Declared
    // first: the request references below may bind to them.)
    XmlRequest noXmlRequest;
    TimestampRequest noTimestampRequest;

public:
    // From an XML request: the Id attribute name is the request's IdAttributeName, else
    // "id" with option 34, else "Id"; the prefix "ds", none with option 26.
    explicit XmlContext(XmlRequest& request);
    // From a time-stamp request ("id" with option 34, else "Id"; prefix by option 26); the
    // XML request is then an empty one.
    explicit XmlContext(TimestampRequest& request);
    ~XmlContext();

    XmlContext(const XmlContext&) = delete;
    XmlContext& operator=(const XmlContext&) = delete;

    // Sets the input flags from the context's own request; with options 49 or 50 adds
    // option 21 to it (the signer certificate goes into the KeyInfo). Returns 1.
    int classifyInput();
    // The same for another request (the time-stamp operations pass theirs); ownsDocument is
    // left as it was and the request is not changed. Returns 1.
    int classifyInput(const ApiRequest& other);

    // The one input of a single-document operation: bytes[0] for a bytes request (-99
    // without bytes), else the only file (-102 unless exactly one). The codes are written
    // into result without message and without log line.
    static bool selectSingleInput(const ApiRequest& request, SigningResult& result, std::string& input);

    // Parses input into parser: the text after a case-sensitive "XML:" prefix, or for
    // content type 1 the whole text, from memory (buffer id "Brevanta"); otherwise input is
    // a file name or URL (URLs are read through the program's URL streams). Input from
    // outside is parsed without external DTDs or entities and with bounded entity expansion
    // (BoundedDomParser).
    // True when the parser holds a document without errors; otherwise false with -7 (parse
    // errors, XMLException), -8 (DOMException) or 0 set in result. The document stays with
    // the parser either way.
    bool parseXML(BoundedDomParser& parser, const std::string& input, int contentType, SigningResult& result);

    // Replaces out by node serialised with an XML declaration, in encoding (null or empty:
    // Xerces' default, UTF-8). Encodings with zero bytes (UTF-16) are kept whole.
    static void writeOutput(xercesc::DOMNode* node, const XMLCh* encoding, std::string& out);
    // The same bytes for a whole document written to the file at path as they are made (a
    // large signed document is not held in memory a second time), beside path and renamed
    // over it once complete. False when the file cannot be written or the document is one
    // writeOutput leaves to Xerces; the caller then writes it as before, and an earlier file
    // of that name is as it was.
    static bool writeOutputFile(const xercesc::DOMDocument* document, const XMLCh* encoding, const std::string& path);

    // The encoding a parsed document declared, or null when it declared none.
    static const XMLCh* declaredEncoding(const xercesc::DOMDocument* document);

    // Checks the certificate as options 9, 11 and 12 ask, appends its description to the
    // result's certificates and sets the first failure (-16, -22, -30, -31 with catalogue
    // texts). Returns the result's error code (1 when it passed).
    int checkSigningCertificate(Crypto::Certificate* certificate, SigningResult& result);

    // --- Signing (XmlContextSigning.cpp) ---

    // Signs the request's input with the signer's key (or, with hmacPassword, an HMAC of
    // the password): a detached, enveloped or enveloping XML-DSig signature, with XAdES
    // properties when asked; result is the signed document. Never throws.
    SigningResult signXades(Crypto::Certificate* signer);
    // When set, signXades writes the signed document to this file instead of result.result
    // where it can, and then names the file in result.filename.
    std::string outputPath;
    // 1 when the input may be signed, else the code set in result (-102, -46, -60, 0).
    int checkSigningInput(SigningResult& result);
    // signingTime = now in UTC, "YYYY-MM-DDThh:mm:ss.000Z".
    void setSigningTime();
    // Schema validation is not offered: logs "NOT IMPLEMENTED!" and returns result.error.
    int validateSchema(SigningResult& result);
    // The hash-only detached signature (option 39); false with the error set in result.
    bool signOnlyHashes(DSIGSignature* signature, xercesc::DOMElement* signatureElement, XSECCryptoKey* key,
                        SigningResult& result, Crypto::Platform* platform, Crypto::Certificate* signer,
                        const std::string& signedPropertiesId, const std::string& signatureId, int hashType);

    // --- Verification (XmlContextVerify.cpp) ---

    // Verifies the ds:Signature elements of the input (only the one sigId[0] names, when it
    // is given) and reports each as a SignatureInfo with its signer's certificate entry;
    // error 1, or -12 "Signature INVALID" for the first invalid one. platform: the one whose
    // HMAC keys verify HMAC signatures. Exceptions of the preparations of one element (an
    // unreadable time stamp's TimeStampInfo) escape to the caller.
    SigningResult verifyX(Crypto::Platform* platform);
    // One element: HMAC or certificate signature, its XAdES-T time stamps. Returns the
    // per-signature code (1 valid).
    std::int16_t verifySignatureElement(xercesc::DOMDocument* document, xercesc::DOMElement* element,
                                        const DocumentIds& ids, XSECProvider& provider, Crypto::Platform* platform,
                                        XadesContext& xadesContext, SigningResult& signatureResult,
                                        SignatureInfo& info);
    // No cryptography: per signature, whether its Id is the watermark Id of its signing time.
    SigningResult verifySignaturesX(Crypto::Platform* platform);
    bool checkXadesSignature(xercesc::DOMElement* element, XadesContext& xadesContext, SignatureInfo& info);

    // --- Time stamps (XmlContextTimestamp.cpp) ---

    // Time-stamps the whole input: an RFC 3161 token (rfc3161) or an XML time stamp over SOAP;
    // the certificates come from verifying the answer. clientCertificates: none or the one the
    // request's filter found (TLS client certificate and platform).
    SigningResult timestampX(TimestampRequest& stampRequest,
                             const std::vector<Crypto::Certificate*>& clientCertificates, bool rfc3161);
    // Adds a SignatureTimeStamp to the input's XAdES signature (sigId[0] names it).
    SigningResult TimestampXADES(TimestampRequest stampRequest, Crypto::Platform* platform, bool rfc3161);
    // Verifies the XML time stamp TSPFile ("XML:" and its text, or a file) against the input.
    SigningResult verifyTimestampX(TimestampRequest& stampRequest, Crypto::Platform* platform);

    // --- Template, key and identifiers (XmlContextTemplate.cpp) ---

    // Parses the input when it is XML, builds or takes the document, creates the blank
    // signature and, for enveloping signatures, the ds:Object with the content. The provider
    // owns the signature; a document made here (ownsDocument) is the caller's to release.
    // Returns the result's code.
    int prepareSignature(BoundedDomParser& parser, xercesc::DOMDocument*& document, ContentIdList& ids,
                         xercesc::DOMElement*& signatureElement, xercesc::DOMElement*& contentParent,
                         XSECProvider& provider, DSIGSignature*& signature, SignatureMethod method, int digestType,
                         SigningResult& result);
    DSIGSignature* createSignatureTemplate(XSECProvider& provider, xercesc::DOMDocument* document,
                                           xercesc::DOMElement*& signatureElement, SignatureMethod method,
                                           int digestType);
    // The signing key (owned by the caller until handed to a signature), or null with the
    // error set in result.
    XSECCryptoKey* createSigningKey(Crypto::Certificate* signer, SigningResult& result);
    // prefix + the next free number of idCounter, or with option 69 prefix + a watermark Id of
    // signingTime.
    std::string makeId(const std::string& prefix, xercesc::DOMDocument* document);
    // "Id" attributes on SignedInfo ("SignedInfo-") and SignatureValue ("SignatureValue-").
    void setDefaultIds(xercesc::DOMElement* signatureElement);
    // The text after "BASE64:" (CR of CRLF left out) into the ds:Object, Encoding "Base64".
    void insertBase64Content(const std::string& text, xercesc::DOMElement* object);
    // The XAdES qualifying properties (with a signer) and the reference to the SignedProperties.
    DSIGReference* addXadesProperties(xercesc::DOMDocument* document, xercesc::DOMElement* signatureElement,
                                      Crypto::Certificate* signer, const std::string& signedPropertiesId,
                                      std::string& signatureId, DSIGSignature* signature, int digestType,
                                      const std::vector<std::string>& mimeTypes);
    // SignedProperties with only a SigningTime (option 71), and the reference to them.
    DSIGReference* addSigningTimeProperties(xercesc::DOMDocument* document, xercesc::DOMElement* signatureElement,
                                            DSIGSignature* signature, const std::string& signedPropertiesId,
                                            std::string& signatureId, int digestType);

    // --- References and placement (XmlContextReferences.cpp) ---

    // Adds the references and places the signature; resolver becomes the resolver the
    // signature reads with (the generic one for option 37). Returns the result's code.
    int addReferences(xercesc::DOMDocument* document, xercesc::DOMElement* signatureElement,
                      xercesc::DOMElement* contentParent, DSIGSignature* signature, ContentIdList& ids, int digestType,
                      FixedFileURIResolver& generic, XSECURIResolver*& resolver, SigningResult& result);
    void addIdReferences(ContentIdList& ids, DSIGSignature* signature, int digestType, xercesc::DOMDocument* document);
    // False when the path does not fit the document.
    bool addNodeReferences(xercesc::DOMDocument* document, const std::string& path, DSIGSignature* signature,
                           xercesc::DOMElement* contentParent, int digestType, int& selection, ContentIdList& ids);
    int addFileReferences(DSIGSignature* signature, int digestType, xercesc::DOMDocument* document,
                          FixedFileURIResolver& generic, XSECURIResolver*& resolver, SigningResult& result);
    // The element a placement path names from start, or null when a step leads nowhere.
    xercesc::DOMElement* findNodeByPath(xercesc::DOMDocument* document, const std::string& path,
                                        xercesc::DOMElement* start);

    // --- Encryption and decryption (XmlContextEncrypt.cpp, XmlContextDecrypt.cpp) ---

    // XML Encryption of the request's one input for recipients (in order; the caller owns
    // them): one fresh Triple DES CBC content key per call, shared by every encrypted part,
    // and one RSA PKCS#1 v1.5 EncryptedKey per recipient. A whole input (no node path, or
    // option 4) becomes an EncryptedData document; otherwise every element the first node
    // path selects is encrypted in place (its content with option 14). Success is always 1
    // with an empty message; a failure leaves result.result empty. Never throws.
    SigningResult encryptX(const std::vector<Crypto::Certificate*>& recipients);

    // Decrypts the request's one input. Without option 4 every EncryptedData is decrypted in
    // place in turn and the document is returned; an encrypted whole input whose content is
    // no XML fragment (and, with option 4, any input) gives its bytes in result and their
    // one-line Base64 text in resultBase64. When the request names a certificate, only that
    // certificate's key is used; otherwise the stores are searched by the KeyInfo of each
    // EncryptedKey and the user may choose one. Never throws.
    SigningResult decryptX();

    // Makes the cipher's key-encryption key for one EncryptedData from its EncryptedKey
    // elements (see decryptX) and checks the certificate; 1, or the error it wrote into
    // result.
    int findDecryptionKey(const std::vector<xercesc::DOMElement*>& encryptedKeys, DecryptionKeys& keys,
                          XENCCipher* cipher, SigningResult& result);

    // Decrypts the document's first EncryptedData as a whole input into result.result
    // (bytes) and result.resultBase64, with the key already found or one found now. False,
    // with the error in result, when that fails.
    bool decryptNoXML(DecryptionKeys& keys, XENCCipher* cipher, const std::string& input, bool inputIsFile,
                      xercesc::DOMDocument* document, SigningResult& result);

    std::string idAttributeName;
    std::string dsPrefix;
    XmlRequest& request;
    TimestampRequest& timestampRequest;
    std::int32_t idCounter = 0;
    // While signXades runs: the identifiers of the document being signed, so that the names
    // makeId and the content Ids make walk it once.
    std::unique_ptr<UsedIds> usedIds;
    bool bytesInput = false;
    bool xmlLiteral = false;
    bool base64Literal = false;
    bool nonXmlFile = false;
    bool xmlFile = false;
    bool onlyHashes = false;
    bool ownsDocument = false;
    bool xades = false;
    std::string signingTime;
};

// The digest type (xml-security-c's hash numbering: 1 SHA-1, 4 SHA-256, 5 SHA-384, 6
// SHA-512) for a request's signatures, references and time stamps: options 30, 31, 32, the
// lowest set option winning; SHA-1 without any.
int digestTypeForRequest(const ApiRequest& request);
