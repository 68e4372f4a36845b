// XmlContext::encryptX: XML Encryption of one input for one or more recipients.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/util/BinMemInputStream.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/enc/XSECCryptoSymmetricKey.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>
#include <xsec/xenc/XENCCipher.hpp>
#include <xsec/xenc/XENCCipherData.hpp>
#include <xsec/xenc/XENCEncryptedData.hpp>
#include <xsec/xenc/XENCEncryptedKey.hpp>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "platform/openssl/OpenSsl.h"
#include "signing/Base64.h"
#include "signing/InputForms.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "xmlsig/ExceptionResult.h"
#include "xmlsig/ExceptionTypeName.h"
#include "xmlsig/KeyInfoWriter.h"
#include "xmlsig/LocalFileInputStream.h"
#include "xmlsig/NodePath.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"

using namespace xercesc;

namespace {

constexpr const char* base64Prefix = "BASE64:";
constexpr std::size_t base64PrefixLength = 7;
constexpr const char* xmlPrefix = "XML:";
constexpr std::size_t xmlPrefixLength = 4;
constexpr const char* newDocumentElement = "ADoc";
constexpr const char* unknownMimeType = "Unknown";
// Triple DES with three keys: 192 bits, parity bits included.
constexpr unsigned int contentKeyLength = 24;
// More than a cipher block (IV, padding).
constexpr std::size_t symmetricBlockRoom = 16;
constexpr std::size_t base64LineLength = 76;
// Stands for a cipher value until the document is written; no Base64 text holds '.'.
constexpr const char* cipherValuePlaceholder = "cipher.value";

struct DocumentRelease {
    void operator()(DOMDocument* document) const { document->release(); }
};
using DocumentPtr = std::unique_ptr<DOMDocument, DocumentRelease>;

// The content key of one call, wiped when the call ends.
class ContentKey {
public:
    ContentKey()
    {
        const unsigned int got = XSECPlatformUtils::g_cryptoProvider->getRandom(bytes, contentKeyLength);
        if (got != contentKeyLength)
            throw XSECCryptoException(XSECCryptoException::GeneralError, "Unable to obtain random bytes for the key");
    }
    ~ContentKey() { Platform::OpenSsl::cleanse(bytes, sizeof bytes); }
    ContentKey(const ContentKey&) = delete;
    ContentKey& operator=(const ContentKey&) = delete;

    const unsigned char* data() const { return bytes; }

    // A Triple DES key object holding these bytes, for the cipher to own.
    XSECCryptoSymmetricKey* keyObject() const
    {
        std::unique_ptr<XSECCryptoSymmetricKey> key(
            XSECPlatformUtils::g_cryptoProvider->keySymmetric(XSECCryptoSymmetricKey::KEY_3DES_192));
        key->setKey(bytes, contentKeyLength);
        return key.release();
    }

private:
    unsigned char bytes[contentKeyLength] = {};
};

// The bytes of a whole input as a stream the cipher reads (and deletes). A file must be a
// regular file; it is read from the descriptor that passed the check, in pieces, so that no
// bound on the size of what is held applies to it.
BinInputStream* wholeInputStream(const std::string& input, bool base64Input, bool fileInput)
{
    if (base64Input) {
        std::vector<unsigned char> bytes;
        base64Decode(input.substr(base64PrefixLength), bytes);
        return new BinMemInputStream(bytes.data(), bytes.size(), BinMemInputStream::BufOpt_Copy);
    }
    if (fileInput) {
        LocalInputFile file(input, 0);
        if (!file.isOpen())
            throw XSECException(XSECException::ErrorOpeningURI,
                                ("Unable to open the file " + input + ": " + file.errorText()).c_str());
        return new LocalFileInputStream(std::move(file));
    }
    // A text input ends at its first zero character.
    return new BinMemInputStream(reinterpret_cast<const XMLByte*>(input.c_str()), std::strlen(input.c_str()),
                                 BinMemInputStream::BufOpt_Copy);
}

// An element without attributes, namespaces or markup inside, "<name>text</name>", whose
// text needs no escaping: its canonical form is its own bytes, so it is encrypted as it
// stands instead of being parsed and written out again.
bool isPlainElement(const std::string& input)
{
    const auto nameChar = [](char c, bool first) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        return letter || (!first && ((c >= '0' && c <= '9') || c == '.' || c == '-'));
    };
    std::size_t nameEnd = 1;
    while (nameEnd < input.size() && nameChar(input[nameEnd], nameEnd == 1))
        ++nameEnd;
    if (input.empty() || input[0] != '<' || nameEnd == 1 || nameEnd >= input.size() || input[nameEnd] != '>')
        return false;
    const std::string closing = "</" + input.substr(1, nameEnd - 1) + ">";
    const std::size_t textEnd = input.size() - std::min(input.size(), closing.size());
    if (textEnd <= nameEnd || input.compare(textEnd, std::string::npos, closing) != 0)
        return false;
    for (std::size_t i = nameEnd + 1; i < textEnd; ++i) {
        const char c = input[i];
        const bool printable = c >= ' ' && c <= '~' && c != '<' && c != '>' && c != '&';
        if (!printable && c != '\t' && c != '\n')
            return false;
    }
    return true;
}

// The path takes the document element and nothing else.
bool selectsDocumentElementOnly(const std::string& path)
{
    const NodePath nodePath(path);
    return nodePath.steps().size() == 1 && NodePath::isSelectStep(nodePath.steps().front());
}

// Base64 laid out as the library's own encoder lays it out: a line feed after every 76
// characters of whole three-byte groups, none after a final group with padding.
std::string libraryBase64Lines(const std::vector<unsigned char>& bytes)
{
    const std::string plain = base64Encode(bytes);
    const std::size_t wholeGroupChars = bytes.size() / 3 * 4;
    std::string lines;
    lines.reserve(plain.size() + plain.size() / base64LineLength + 1);
    for (std::size_t at = 0; at < plain.size(); at += base64LineLength) {
        lines.append(plain, at, base64LineLength);
        if (at + base64LineLength <= wholeGroupChars)
            lines += '\n';
    }
    return lines;
}

// The cipher value of a plain element under the content key, written as the library's
// element encryption writes it: the IV and the padded CBC cipher text, in Base64 lines.
std::string plainElementCipherValue(const ContentKey& key, const std::string& element)
{
    const std::unique_ptr<XSECCryptoSymmetricKey> symmetric(key.keyObject());
    symmetric->encryptInit(true, XSECCryptoSymmetricKey::MODE_CBC);
    // Room for the IV and up to two blocks of padding.
    std::vector<unsigned char> cipherText(element.size() + 3 * symmetricBlockRoom);
    const auto room = static_cast<unsigned int>(cipherText.size());
    unsigned int length = symmetric->encrypt(reinterpret_cast<const unsigned char*>(element.data()), cipherText.data(),
                                             static_cast<unsigned int>(element.size()), room);
    length += symmetric->encryptFinish(cipherText.data() + length, room - length);
    cipherText.resize(length);
    return libraryBase64Lines(cipherText);
}

// Puts the cipher value in place of its placeholder in the written document. The
// placeholder is the last one there: the EncryptedData's cipher value follows its KeyInfo.
void fillCipherValue(std::string& document, const std::string& cipherValue)
{
    const std::size_t at = document.rfind(cipherValuePlaceholder);
    if (at == std::string::npos)
        throw XSECException(XSECException::CipherError, "The written document has no cipher value");
    document.replace(at, std::strlen(cipherValuePlaceholder), cipherValue);
}

// One EncryptedKey per recipient, in order, each carrying the content key for that
// recipient, added to the EncryptedData's ds:KeyInfo.
void appendEncryptedKeys(XENCCipher* cipher, XENCEncryptedData* encryptedData,
                         const std::vector<Crypto::Certificate*>& recipients, const ContentKey& key,
                         const XmlRequest& request, bool wholeInput)
{
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        Crypto::Certificate* recipient = recipients[i];
        if (wholeInput)
            logDebugFormat("Creating certificate key object ");
        else
            logDebugFormat("Creating asymetric key object for certificate %d", static_cast<int>(i));
        // Without a key object the cipher has no KEK and the key encryption fails.
        cipher->setKEK(recipient->getPlatform() ? recipient->getPlatform()->CreatePublicKeyObject(recipient) : nullptr);
        logDebugFormat("Getting certificate subject");
        const std::string displayName = recipient->GetDisplayName();
        logDebugFormat("Encrypting the symetric key");
        std::unique_ptr<XENCEncryptedKey> encryptedKey(
            cipher->encryptKey(key.data(), contentKeyLength, DSIGConstants::s_unicodeStrURIRSA_1_5));
        encryptedKey->setRecipient(XMLChText(displayName));
        XENCEncryptedKey* appended = encryptedKey.get();
        encryptedData->appendEncryptedKey(encryptedKey.release());
        logDebugFormat(wholeInput ? "Including the KeyInfoEnc node" : "Including KeyInfoEnc node");
        buildEncryptionKeyInfo(recipient, appended, request);
    }
}

bool nodePathFailed(SigningResult& result, const std::string& path)
{
    logDebugFormat("encryptX - error processing node path %s", path.c_str());
    result.setError(ResultCode::InvalidNodePath, "error processing node path " + path);
    return false;
}

// Encrypts the elements the path selects, each EncryptedData getting the encrypted keys.
// The walk restarts at the document element after every selection. False (with -71) when a
// step finds no element, when the path selects nothing (the document would go out
// unencrypted), or when steps follow the selection of the document element itself, which
// the encryption replaced.
bool encryptNodes(XENCCipher* cipher, DOMDocument* document, const std::string& path, bool contentOnly,
                  const std::vector<Crypto::Certificate*>& recipients, const ContentKey& key, const XmlRequest& request,
                  SigningResult& result)
{
    logDebugFormat("Encrypting XML nodes");
    logDebugFormat("Getting document element");
    DOMElement* start = document->getDocumentElement();
    logDebugFormat("Creating tree walker");
    logDebugFormat("Parsing node paths");
    const NodePath nodePath(path);
    DOMElement* current = start;
    bool selected = false;
    bool startReplaced = false;
    for (const std::string& step : nodePath.steps()) {
        if (startReplaced)
            return nodePathFailed(result, path);
        if (!NodePath::isSelectStep(step)) {
            current = NodePath::elementChild(current, NodePath::stepNumber(step));
            if (!current)
                return nodePathFailed(result, path);
            continue;
        }
        logDebugFormat("Found node to encrypt");
        if (contentOnly) {
            logDebugFormat("Encrypting the element content");
            cipher->encryptElementContent(current, DSIGConstants::s_unicodeStrURI3DES_CBC);
        } else {
            logDebugFormat("Encrypting the whole element");
            startReplaced = current == start;
            cipher->encryptElement(current, DSIGConstants::s_unicodeStrURI3DES_CBC);
        }
        appendEncryptedKeys(cipher, cipher->getEncryptedData(), recipients, key, request, false);
        selected = true;
        logDebugFormat("Creating new tree walker");
        current = start;
    }
    if (!selected)
        return nodePathFailed(result, path);
    return true;
}

}  // namespace

SigningResult XmlContext::encryptX(const std::vector<Crypto::Certificate*>& recipients)
{
    SigningResult result;
    logDebugFormat("Entering function encryptX");
    logDebugFormat("Initializing data");
    logDebugFormat("Processing parameters");
    const std::string path = request.xmlNodePaths.empty() ? std::string() : request.xmlNodePaths[0];
    const bool wholeInput = path.empty() || request.hasOption(ENC_TYPE_NONXML);

    logDebugFormat("Initializing result structures");
    logDebugFormat("Checking if default certificate is specified, if not , showing selection dialog");
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        logDebugFormat("Validating certificate status for certificate %d", static_cast<int>(i));
        if (checkSigningCertificate(recipients[i], result) != ResultCode::Success)
            return result;
    }

    std::string input;
    if (!selectSingleInput(request, result, input))
        return result;
    const bool bytes = request.contentType == ApiRequest::Bytes;
    const bool base64Input = bytes && startsWithNoCase(input, base64Prefix);
    // Decoded bytes are no document a node path could walk.
    if (base64Input && !wholeInput) {
        nodePathFailed(result, path);
        return result;
    }

    try {
        DocumentPtr document;
        const XMLCh* encoding = nullptr;
        std::string mimeType;
        const bool contentOnly = request.hasOption(VAXEL_OPTION_ENCRYPT_CONTENT);
        // A plain element the path takes as a whole, as parseXML would read it (after "XML:").
        std::string plainText;
        if (!wholeInput && bytes && !contentOnly && selectsDocumentElementOnly(path)) {
            plainText = input.compare(0, xmlPrefixLength, xmlPrefix) == 0 ? input.substr(xmlPrefixLength) : input;
            if (!isPlainElement(plainText))
                plainText.clear();
        }
        const bool plainElement = !plainText.empty();
        std::string plainCipherValue;
        if (wholeInput || plainElement) {
            logDebugFormat("Creating empty XML document");
            static const XMLCh core[] = {chLatin_C, chLatin_o, chLatin_r, chLatin_e, chNull};
            DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(core);
            document.reset(implementation->createDocument(nullptr, XMLChText(newDocumentElement), nullptr));
            if (wholeInput)
                mimeType = mimeTypeForExtension(input);
        } else {
            logDebugFormat("Initializing the DOM parser");
            BoundedDomParser parser;
            logDebugFormat("Parsing the XML");
            if (!parseXML(parser, input, request.contentType, result))
                return result;
            logDebugFormat("Getting the DOM tree from the document");
            document.reset(parser.adoptDocument());
            logDebugFormat("Retrieving the encoding");
            encoding = declaredEncoding(document.get());
        }

        XSECProvider provider;
        std::unique_ptr<XENCCipher> cipher(provider.newCipher(document.get()));
        logDebugFormat("Creating random symmetric key");
        const ContentKey key;
        cipher->setKey(key.keyObject());

        if (wholeInput) {
            logDebugFormat("Encrypting whole file");
            XENCEncryptedData* encryptedData = cipher->encryptBinInputStream(
                wholeInputStream(input, base64Input, !bytes), DSIGConstants::s_unicodeStrURI3DES_CBC);
            logDebugFormat("Seting the document MIME type");
            if (!mimeType.empty() && mimeType != unknownMimeType)
                encryptedData->setMimeType(XMLChText(mimeType));
            logDebugFormat("Replacing the document element");
            DOMElement* placeholder = document->getDocumentElement();
            document->replaceChild(encryptedData->getElement(), placeholder);
            placeholder->release();
            logDebugFormat("Retrieving the encrypted data");
            appendEncryptedKeys(cipher.get(), encryptedData, recipients, key, request, true);
        } else if (plainElement) {
            logDebugFormat("Encrypting the whole element");
            // The cipher value goes into the written text, not the tree: copies of it there (as
            // UTF-16, made twice over, then written out) cost more than the encryption itself.
            plainCipherValue = plainElementCipherValue(key, plainText);
            XENCEncryptedData* encryptedData = cipher->createEncryptedData(
                XENCCipherData::VALUE_TYPE, DSIGConstants::s_unicodeStrURI3DES_CBC, XMLChText(cipherValuePlaceholder));
            encryptedData->setType(DSIGConstants::s_unicodeStrURIXENC_ELEMENT);
            DOMElement* placeholder = document->getDocumentElement();
            document->replaceChild(encryptedData->getElement(), placeholder);
            placeholder->release();
            appendEncryptedKeys(cipher.get(), encryptedData, recipients, key, request, false);
        } else if (!encryptNodes(cipher.get(), document.get(), path, contentOnly, recipients, key, request, result)) {
            return result;
        }

        logDebugFormat("Getting XML result");
        writeOutput(document.get(), encoding, result.result);
        if (plainElement)
            fillCipherValue(result.result, plainCipherValue);
        logDebugFormat("Releasing the document");
    } catch (...) {
        result.result.clear();
        ExceptionCodes codes;
        codes.security = ResultCode::EncryptionError;
        setErrorFromException(result, "encryptX", codes);
        return result;
    }

    logDebugFormat("encryptX - returning populated result with code %d\n\n", static_cast<int>(result.error));
    result.setError(ResultCode::Success, std::string());
    return result;
}
