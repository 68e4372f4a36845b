// XmlContext::decryptX and its key search: XML Encryption reversed.
#include <algorithm>
#include <memory>
#include <optional>
#include <variant>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/utils/XSECBinTXFMInputStream.hpp>
#include <xsec/xenc/XENCCipher.hpp>

#include "base/GuiBridge.h"
#include "base/LogFormat.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/CheckVerdicts.h"
#include "crypto/CryptoCodes.h"
#include "crypto/Platform.h"
#include "platform/openssl/OpenSsl.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/CertificateListing.h"
#include "signing/FileSystem.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "xmlsig/DecryptedContent.h"
#include "xmlsig/DecryptionKeys.h"
#include "xmlsig/ExceptionResult.h"
#include "xmlsig/ExceptionTypeName.h"
#include "xmlsig/KeyInfoLookup.h"
#include "xmlsig/ReferenceSources.h"
#include "xmlsig/SecureValidation.h"
#include "xmlsig/ValidatedEncryptedData.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

constexpr XMLSize_t readBlockSize = 1023;

struct DocumentRelease {
    void operator()(DOMDocument* document) const { document->release(); }
};
using DocumentPtr = std::unique_ptr<DOMDocument, DocumentRelease>;

// Decrypted content of an EncryptedData without Type that is no XML: the whole input was
// encrypted, and it goes back as bytes.
struct NotXmlContent {};

DOMElement* firstEncryptedData(DOMDocument* document)
{
    const XMLChText name("EncryptedData");
    DOMNodeList* list = document->getElementsByTagNameNS(DSIGConstants::s_unicodeStrURIXENC, name);
    return list->getLength() ? static_cast<DOMElement*>(list->item(0)) : nullptr;
}

// The EncryptedKeys below an EncryptedData, in document order, found in one walk of its subtree:
// as many as it holds. The signature library tries each once with the key-encryption key; what
// that takes is the document's time.
std::vector<DOMElement*> encryptedKeysOf(DOMElement* encryptedData)
{
    const XMLChText name("EncryptedKey");
    std::vector<DOMElement*> keys;
    DOMNode* node = encryptedData->getFirstChild();
    while (node) {
        if (node->getNodeType() == DOMNode::ELEMENT_NODE &&
            XMLString::equals(node->getNamespaceURI(), DSIGConstants::s_unicodeStrURIXENC) &&
            XMLString::equals(node->getLocalName(), name))
            keys.push_back(static_cast<DOMElement*>(node));
        // The next node in document order within the EncryptedData.
        if (DOMNode* child = node->getFirstChild()) {
            node = child;
            continue;
        }
        while (node && node != encryptedData && !node->getNextSibling())
            node = node->getParentNode();
        node = node && node != encryptedData ? node->getNextSibling() : nullptr;
    }
    return keys;
}

// The ds:KeyInfo child of an EncryptedKey, or null.
DOMElement* keyInfoOf(DOMElement* encryptedKey)
{
    const XMLChText name("KeyInfo");
    for (DOMElement* child = encryptedKey->getFirstElementChild(); child; child = child->getNextElementSibling())
        if (XMLString::equals(child->getNamespaceURI(), DSIGConstants::s_unicodeStrURIDSIG) &&
            XMLString::equals(child->getLocalName(), name))
            return child;
    return nullptr;
}

std::string readAll(XSECBinTXFMInputStream& stream, std::int64_t expectedSize)
{
    std::string bytes;
    if (expectedSize > 0)
        bytes.reserve(static_cast<std::size_t>(expectedSize));
    XMLByte block[readBlockSize];
    for (XMLSize_t got = stream.readBytes(block, readBlockSize); got > 0; got = stream.readBytes(block, readBlockSize))
        bytes.append(reinterpret_cast<const char*>(block), got);
    Platform::OpenSsl::cleanse(block, sizeof block);
    return bytes;
}

// The EncryptedData as the secure-validation profile accepts it, before the signature library
// loads any of it; none, with the refusal in the result, otherwise. A RetrievalMethod or cipher
// reference names the document itself, whatever the deployment allows verification to read.
// The refusal comes before any key is used, so its text tells nothing about the ciphertext.
std::optional<ValidatedEncryptedData> validated(DOMElement* encryptedData, SigningResult& result)
{
    const std::variant<SecureValidation::Refusal, ValidatedEncryptedData> checked =
        SecureValidation(ReferenceSources(), false).encryptedData(encryptedData);
    if (const auto* refusal = std::get_if<SecureValidation::Refusal>(&checked)) {
        logDebugFormat("decryptX - encrypted data refused: %s", refusal->reason.c_str());
        result.setError(ResultCode::EncryptionError, refusal->message());
        return std::nullopt;
    }
    return std::get<ValidatedEncryptedData>(checked);
}

// Decrypts one EncryptedData and puts its content in its place. Content of an EncryptedData
// without Type that does not parse throws NotXmlContent; content that the place cannot hold
// throws the document's DOMException.
void decryptInPlace(XENCCipher* cipher, const ValidatedEncryptedData& validatedData)
{
    DOMElement* encryptedData = validatedData.element();
    const XMLChText typeAttribute("Type");
    const XMLCh* type = encryptedData->getAttribute(typeAttribute);
    const bool typed = type && *type;
    if (typed && !XMLString::equals(type, DSIGConstants::s_unicodeStrURIXENC_ELEMENT) &&
        !XMLString::equals(type, DSIGConstants::s_unicodeStrURIXENC_CONTENT))
        throw XSECException(XSECException::CipherError, "EncryptedData of a type other than Element or Content");

    std::unique_ptr<XSECBinTXFMInputStream> stream(validatedData.decrypt(*cipher));
    std::string plain = readAll(*stream, 0);
    const Platform::OpenSsl::CleanseOnExit wipe(plain);
    DecryptedContent content(plain, encryptedData);
    if (!content.isXml()) {
        if (!typed)
            throw NotXmlContent();
        throw XSECException(XSECException::CipherError, "The decrypted content is not well-formed XML");
    }
    content.replace(encryptedData);
}

// Runs work and turns the XML libraries' exceptions into the result's error; false after
// one. Whatever went wrong (padding, key size, content that does not parse, ...) answers one
// code and one text: different answers for different tamperings would let a caller decrypt
// by trial. The details go to the log only.
template <typename Work>
bool guarded(SigningResult& result, Work work)
{
    ExceptionCodes codes;
    codes.security = ResultCode::EncryptionError;
    if (runReportingExceptions(result, "decryptX", codes, work))
        return true;
    // The exception's own code and text stay in the log line written above.
    result.setError(ResultCode::EncryptionError, ResultText::DecryptionFailed);
    result.result.clear();
    result.resultBase64.clear();
    return false;
}

}  // namespace

SigningResult XmlContext::decryptX()
{
    SigningResult result;
    logDebugFormat("Entering function decryptX");
    classifyInput();

    std::string input;
    if (!selectSingleInput(request, result, input))
        return result;
    const bool inputIsFile = request.contentType != ApiRequest::Bytes;
    // One budget for everything the document makes the library do.
    const std::int64_t documentSize = inputIsFile ? fileSize(input) : static_cast<std::int64_t>(input.size());
    XmlWorkBudget budget(XmlWorkBudget::limitsFor(static_cast<std::uint64_t>(std::max<std::int64_t>(documentSize, 0))));
    const XmlWorkBudget::Scope budgetScope(budget);
    // A certificate whose key opens many EncryptedData is checked once for the document.
    const Crypto::CheckVerdicts::Scope verdicts;
    // The certificate the request names, before the key search replaces the list.
    DecryptionKeys keys(request.certificates.empty() ? std::nullopt
                                                     : std::optional<CertificateInfo>(request.certificates.front()));

    logDebugFormat("Creating DOM parser");
    if (request.hasOption(VAXEL_OPTION_CHECK_XML_SCHEMA))
        logDebugFormat("Schema validation needed, trying to load a schema");
    BoundedDomParser parser;
    logDebugFormat("Parsing the XML document");
    if (!parseXML(parser, input, request.contentType, result))
        return result;

    logDebugFormat("Retrieving the DOM tree");
    const DocumentPtr document(parser.adoptDocument());
    logDebugFormat("Retrieving the encoding");
    const XMLCh* encoding = declaredEncoding(document.get());
    logDebugFormat("Creating new cipher object");
    XSECProvider provider;
    std::unique_ptr<XENCCipher> cipher;
    const auto language = static_cast<std::int16_t>(request.language);

    bool wholeInputFallback = false;
    bool succeeded = guarded(result, [&] {
        cipher.reset(provider.newCipher(document.get()));
        if (request.hasOption(ENC_TYPE_NONXML)) {
            if (!decryptNoXML(keys, cipher.get(), input, inputIsFile, document.get(), result))
                logDebugFormat("decryptNoXML error : %s", result.errorMessage.c_str());
            return;
        }
        logDebugFormat("Locating EncryptedData nodes");
        bool decrypted = false;
        try {
            for (;;) {
                DOMElement* encryptedData = firstEncryptedData(document.get());
                if (!encryptedData) {
                    if (decrypted) {
                        logDebugFormat("Getting the XML result");
                        writeOutput(document.get(), encoding, result.result);
                    } else {
                        result.setCatalogueError(ResultCode::NotEncrypted, CatalogueText::NotEncrypted, language);
                    }
                    return;
                }
                const std::optional<ValidatedEncryptedData> accepted = validated(encryptedData, result);
                if (!accepted)
                    return;
                if (findDecryptionKey(encryptedKeysOf(encryptedData), keys, cipher.get(), result) !=
                    ResultCode::Success)
                    return;
                logDebugFormat("Decrypting the element");
                decryptInPlace(cipher.get(), *accepted);
                decrypted = true;
            }
        } catch (const DOMException&) {
            wholeInputFallback = true;
        } catch (const NotXmlContent&) {
            wholeInputFallback = true;
        }
    });

    if (wholeInputFallback) {
        logDebugFormat("decryptX : DOMException  : probably not xml content, trying decryptNoXML");
        succeeded = guarded(result, [&] {
            if (!decryptNoXML(keys, cipher.get(), input, inputIsFile, document.get(), result))
                logDebugFormat("decryptNoXML error : %s", result.errorMessage.c_str());
        });
    }
    if (succeeded)
        logDebugFormat("decryptX - Returning result with code %d\n\n", static_cast<int>(result.error));
    return result;
}

int XmlContext::findDecryptionKey(const std::vector<DOMElement*>& encryptedKeys, DecryptionKeys& keys,
                                  XENCCipher* cipher, SigningResult& result)
{
    const bool searchFlag = request.hasOption(VAXEL_OPTION_SEARCH_CNOUOE);
    const auto language = static_cast<std::int16_t>(request.language);

    // The key of a certificate becomes the cipher's key-encryption key; the certificate is
    // checked as the request asks.
    const auto check = [&](Crypto::Certificate* certificate) {
        logDebugFormat("Validating certificate status");
        const int checked = checkSigningCertificate(certificate, result);
        if (checked != ResultCode::Success)
            return checked;
        logDebugFormat("Certificate properties populated");
        return static_cast<int>(ResultCode::Success);
    };
    const auto useKey = [&](Crypto::Certificate* certificate, XSECCryptoKey* key, const char* logText) {
        logDebugFormat(logText);
        cipher->setKEK(key);
        keys.current = certificate;
        return check(certificate);
    };
    const auto describeInRequest = [&](Crypto::Certificate* certificate) {
        CertificateInfo info;
        fillCertificateInfo(certificate, &info, searchFlag, request.hasOption(VAXEL_OPTION_RETURN_CERT));
        request.certificates.assign(1, info);
    };
    // A certificate of the personal stores for a filter, owned by keys; null when none.
    const auto personalCertificate = [&](const CertificateInfo& filter) -> Crypto::Certificate* {
        Crypto::CertStore* store = nullptr;
        Crypto::Certificate* found = BrevantaLib::FindCertificate(filter, Crypto::StorePersonal, searchFlag, store);
        const std::unique_ptr<Crypto::CertStore> owner(store);
        return found ? keys.keep(found->Clone()) : nullptr;
    };
    const auto privateKey = [](Crypto::Certificate* certificate) { return DecryptionKeys::privateKey(certificate); };

    // A named certificate is the only one whose key may be used: no search, no dialog.
    if (const CertificateInfo* named = keys.named()) {
        // The cipher keeps the key-encryption key for the EncryptedData that follow.
        if (keys.current)
            return check(keys.current);
        Crypto::Certificate* certificate = personalCertificate(*named);
        if (!certificate) {
            result.setCatalogueError(ResultCode::CertificateNotFound, CatalogueText::CertificateNotFound, language);
            return result.error;
        }
        XSECCryptoKey* key = privateKey(certificate);
        if (!key) {
            result.setCatalogueError(ResultCode::NoPrivateKey, CatalogueText::NoPrivateKey, language);
            return result.error;
        }
        describeInRequest(certificate);
        return useKey(certificate, key, "Setting the Key Encryption Key of the cipher");
    }

    for (DOMElement* encryptedKey : encryptedKeys) {
        logDebugFormat("EncryptedKey node found, retrieving the KeyInfo");
        Crypto::Certificate* certificate =
            keys.keep(findCertificateForKeyInfo(keyInfoOf(encryptedKey), true, searchFlag));
        if (certificate) {
            if (XSECCryptoKey* key = privateKey(certificate)) {
                describeInRequest(certificate);
                return useKey(certificate, key, "Setting the Key Encryption Key of the cipher");
            }
        }
        logDebugFormat("Looking for the next encrypted key node");
    }

    logDebugFormat("Private key was not found, displaying dialog!");
    if (guiChooseDecryptionCertificate(request, false) && !request.certificates.empty()) {
        if (Crypto::Certificate* chosen = personalCertificate(request.certificates.front())) {
            logDebugFormat("User selected certificate.");
            if (XSECCryptoKey* key = privateKey(chosen))
                return useKey(chosen, key, "Setting the cypher key 2");
            result.setCatalogueError(ResultCode::NoPrivateKey, CatalogueText::NoPrivateKey, language);
            keys.drop(chosen);
            return result.error;
        }
    }
    logDebugFormat("User did not select a certificate!");
    result.setCatalogueError(ResultCode::NoCertificateChosen, CatalogueText::NoCertificateChosen, language);
    return result.error;
}

bool XmlContext::decryptNoXML(DecryptionKeys& keys, XENCCipher* cipher, const std::string& input, bool inputIsFile,
                              DOMDocument* document, SigningResult& result)
{
    logDebugFormat("Whole file was encrypted, searching for EncryptedData");
    DOMElement* encryptedData = firstEncryptedData(document);
    if (!encryptedData) {
        result.setCatalogueError(ResultCode::NotEncrypted, CatalogueText::NotEncrypted,
                                 static_cast<std::int16_t>(request.language));
        return false;
    }
    const std::optional<ValidatedEncryptedData> accepted = validated(encryptedData, result);
    if (!accepted)
        return false;
    logDebugFormat("Getting the encrypted key nodes");
    if (!keys.current && findDecryptionKey(encryptedKeysOf(encryptedData), keys, cipher, result) != ResultCode::Success)
        return false;

    logDebugFormat("Decrypting the contents");
    std::unique_ptr<XSECBinTXFMInputStream> stream(accepted->decrypt(*cipher));
    logDebugFormat("Reading the decrypted data");
    const std::int64_t expectedSize = inputIsFile ? fileSize(input) : static_cast<std::int64_t>(input.size());
    result.result = readAll(*stream, expectedSize);
    logDebugFormat("Populating the result with base64 encoded data");
    base64Encode(result.result, result.resultBase64, false);
    return true;
}
