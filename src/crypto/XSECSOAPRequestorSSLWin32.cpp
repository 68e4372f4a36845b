/*
 * Sends an XML request as an HTTP POST over TLS and returns the message from the answer as a
 * document that the caller owns. doRequest first runs exchange, which serialises the request, sets
 * up trust and the client certificate, connects, writes, and reads until the connection ends;
 * parseAndUnwrap then parses the answer's body and takes the message out of its envelope.
 * envelopeType governs both directions, and 0 means no envelope either way. Failures on the way
 * are raised as XSECException, while the details of connection errors go to the debug log.
 */
#include "crypto/XSECSOAPRequestorSSLWin32.h"

#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <vector>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLUniDefs.hpp>
#include <xsec/framework/XSECException.hpp>

#include "base/LogFormat.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/CAPIKeyAccess.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/DownloadSettings.h"
#include "crypto/UntrustedXml.h"
#include "platform/certstore/SystemStore.h"
#include "platform/chain/ChainEngine.h"
#include "platform/keys/PrivateKey.h"
#include "platform/openssl/OpenSsl.h"
#include "platform/tls/TlsClient.h"

XERCES_CPP_NAMESPACE_USE

namespace {

const char* const failureText = "An error occurred in XSECURIResolverSSLWin32";
const char* const writingText = "Error reported writing to socket";
const char* const readingText = "Error reported reading socket";

// The implementation found under this feature name both creates the documents and makes the
// serializer.
const XMLCh coreName[] = {chLatin_C, chLatin_o, chLatin_r, chLatin_e, chNull};

// Widens each byte to one UTF-16 unit, which is right for the ASCII literals passed here; a
// multi-byte UTF-8 character would come out as several characters.
std::u16string toXml(const char* text)
{
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

// Converts to the local code page, so characters that it lacks may not survive. Null gives an
// empty string.
std::string fromXml(const XMLCh* text)
{
    if (text == nullptr)
        return {};
    char* local = XMLString::transcode(text);
    std::string result = local ? local : "";
    XMLString::release(&local);
    return result;
}

// The result points into text and is valid only while that string lives unchanged, which is why
// callers keep their strings in named variables.
const XMLCh* xml(const std::u16string& text)
{
    return reinterpret_cast<const XMLCh*>(text.c_str());
}

// Compares without prefix or namespace, so env:Body matches Body in either SOAP version. A node
// without a local name is compared by its full node name.
bool localNameIs(const DOMNode* node, const char* name)
{
    const XMLCh* local = node->getLocalName();
    if (local == nullptr)
        local = node->getNodeName();
    return fromXml(local) == name;
}

// Passes over the white space and comments that may stand before the first element; null if there
// is no element.
DOMElement* firstElementChild(const DOMNode* node)
{
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE)
            return static_cast<DOMElement*>(child);
    }
    return nullptr;
}

// Text directly inside an element (its text children, not those of its descendants).
std::string directText(const DOMNode* node)
{
    std::string text;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::TEXT_NODE || child->getNodeType() == DOMNode::CDATA_SECTION_NODE)
            text += fromXml(child->getNodeValue());
    }
    return text;
}

// Callers use pointers right after a check that ends in fail, so this must never return.
[[noreturn]] void fail(XSECException::XSECExceptionType type, const char* text)
{
    throw XSECException(type, text);
}

// The server's accepted issuer names against every issuer on a certificate's chain.
bool chainLeadsTo(const QByteArray& der, const std::vector<QByteArray>& acceptedIssuers)
{
    // An empty list means that the server named no restriction, so every certificate qualifies.
    if (acceptedIssuers.empty())
        return true;
    const Platform::Chain::ChainContext chain =
        Platform::Chain::getCertificateChain(der, std::int64_t(time(nullptr)), 0);
    std::vector<QByteArray> elements;
    if (chain.built && !chain.elements.empty()) {
        for (const auto& element : chain.elements)
            elements.push_back(element.der);
    } else {
        // Without a chain the certificate stands alone, and its own issuer can still match.
        elements.push_back(der);
    }
    // Comparing the issuer of every element lets the server name any level: for a certificate
    // under an intermediate under a root, both the intermediate's and the root's name are
    // accepted.
    for (const QByteArray& element : elements) {
        const Platform::OpenSsl::X509Ptr certificate =
            Platform::OpenSsl::certificateFromDer(element.constData(), size_t(element.size()));
        if (!certificate)
            continue;
        const X509_NAME* issuer = X509_get_issuer_name(certificate.get());
        for (const QByteArray& accepted : acceptedIssuers) {
            // d2i_X509_NAME moves the pointer it is given past the name, so it gets a variable of
            // its own.
            const unsigned char* q = reinterpret_cast<const unsigned char*>(accepted.constData());
            const Platform::OpenSsl::X509NamePtr name(d2i_X509_NAME(nullptr, &q, accepted.size()));
            if (name && X509_NAME_cmp(name.get(), issuer) == 0)
                return true;
        }
    }
    // Names or certificates that did not decode leave entries in OpenSSL's error queue, where a
    // later TLS call could take them for its own.
    Platform::OpenSsl::clearErrors();
    return false;
}

}  // namespace

XSECSOAPRequestorSSLWin32::XSECSOAPRequestorSSLWin32(const XMLCh* uri) : uri(uri) {}

XSECSOAPRequestorSSLWin32::~XSECSOAPRequestorSSLWin32() = default;

std::string XSECSOAPRequestorSSLWin32::host() const
{
    return fromXml(uri.getHost());
}

int XSECSOAPRequestorSSLWin32::port() const
{
    const int p = uri.getPort();
    // XMLUri reports -1 when the URI names no port; 443 is the default for https.
    return p > 0 ? p : 443;
}

// bodyLength must be the byte count of the serialised body, as it becomes Content-Length. With
// path /a, query b=1 and port 8443 the first line is POST /a?b=1 HTTP/1.0, and the Host header
// ends in :8443.
std::string XSECSOAPRequestorSSLWin32::requestHead(size_t bodyLength) const
{
    std::string head = "POST " + fromXml(uri.getPath());
    const std::string query = fromXml(uri.getQueryString());
    if (!query.empty())
        head += "?" + query;
    head += fromXml(uri.getFragment());
    // Version 1.0 suits the way exchange reads: the answer ends with the connection, and there is
    // no chunked encoding to undo.
    head += " HTTP/1.0\r\n";
    head += "Content-Type: text/xml; charset=utf-8\r\n";
    head += "Host: " + host();
    if (port() != 443)
        head += ":" + std::to_string(port());
    head += "\r\n";
    head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    head += "SOAPAction: \"\"\r\n";
    head += "\r\n";
    return head;
}

// Returns the bytes to send in UTF-8, the charset that requestHead announces. The request itself
// is not changed, since the envelope gets a copy of its root element.
std::string XSECSOAPRequestorSSLWin32::wrapAndSerialise(DOMDocument* request) const
{
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(coreName);
    if (impl == nullptr || request == nullptr || request->getDocumentElement() == nullptr)
        fail(XSECException::HTTPURIInputStreamError, writingText);
    DOMLSSerializer* serializer = impl->createLSSerializer();
    DOMConfiguration* config = serializer->getDomConfig();
    // Pretty printing would add white space to the content, and signed parts would no longer match
    // their digests. The question comes first because setting an unsupported parameter throws.
    if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, false))
        config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, false);
    // 1023 is only the starting capacity; the target grows as the serializer writes.
    MemBufFormatTarget target(1023);
    DOMLSOutput* output = impl->createLSOutput();
    output->setByteStream(&target);
    const std::u16string utf8 = toXml("UTF-8");
    output->setEncoding(xml(utf8));

    if (envelopeType == 0) {
        serializer->write(request, output);
    } else {
        // 2 selects the SOAP 1.2 namespace, and any other value that gets here selects SOAP 1.1.
        const std::u16string ns = toXml(envelopeType == 2 ? "http://www.w3.org/2003/05/soap-envelope"
                                                          : "http://schemas.xmlsoap.org/soap/envelope/");
        const std::u16string envelopeName = toXml("env:Envelope");
        const std::u16string bodyName = toXml("env:Body");
        DOMDocument* envelope = impl->createDocument(xml(ns), xml(envelopeName), nullptr);
        DOMElement* body = envelope->createElementNS(xml(ns), xml(bodyName));
        envelope->getDocumentElement()->appendChild(body);
        // A DOM node belongs to the document that made it, so appending the request's root
        // directly would throw; it is imported as a deep copy first.
        body->appendChild(envelope->importNode(request->getDocumentElement(), true));
        serializer->write(envelope, output);
        // Frees the body and the imported copy along with the envelope, so it has to follow the
        // write.
        envelope->release();
    }
    output->release();
    serializer->release();
    return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

// The caller must release the returned document. With envelopeType 0 it is the whole answer,
// otherwise a new document whose root is the first element in the SOAP body.
DOMDocument* XSECSOAPRequestorSSLWin32::parseAndUnwrap(const char* buffer, size_t length) const
{
    // The answer comes from the network: it is read as any document from outside.
    BoundedDomParser parser;
    {
        // Declared after the parser and in a block of its own, so the parser is set back before
        // its document is examined and always outlives the guard.
        UntrustedXml guard(parser);
        // The search for Body and Fault below relies on local names, which nodes get only with
        // namespace processing.
        parser.setDoNamespaces(true);
        // Switches schema processing on, but the guard has already turned schema loading off, so
        // an answer cannot cause a fetch.
        parser.setDoSchema(true);
        parser.setCreateEntityReferenceNodes(true);
        // The source reads the caller's buffer in place, so the buffer must stay valid until the
        // parse is over.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(buffer), XMLSize_t(length), "XSECMem");
        try {
            parser.parse(source);
        } catch (...) {
            // Running out of memory included: the guard releases what the parse built.
            const std::string reason = parser.refused().empty() ? std::string() : ": " + parser.refused();
            fail(XSECException::HTTPURIInputStreamError, ("Error parsing response message" + reason).c_str());
        }
    }
    // parse can also return normally after an error, so the error count and the document are
    // tested as well.
    if (parser.getErrorCount() > 0 || parser.getDocument() == nullptr ||
        parser.getDocument()->getDocumentElement() == nullptr) {
        // A refusal for the answer's shape says which.
        const std::string reason = parser.refused().empty() ? std::string() : ": " + parser.refused();
        fail(XSECException::HTTPURIInputStreamError, ("Error parsing response message" + reason).c_str());
    }
    // Adopting takes the document away from the parser, which would otherwise destroy it on
    // return. DOM documents are freed by their own release call, hence the custom deleter.
    std::unique_ptr<DOMDocument, void (*)(DOMDocument*)> parsed(parser.adoptDocument(),
                                                                [](DOMDocument* d) { d->release(); });
    // This release belongs to the smart pointer: it hands the document to the caller and frees
    // nothing.
    if (envelopeType == 0)
        return parsed.release();

    DOMElement* body = nullptr;
    // Looks only at direct children of the root, so a Header ahead of the Body is skipped and an
    // element named Body deeper down does not count.
    for (DOMNode* child = parsed->getDocumentElement()->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && localNameIs(child, "Body")) {
            body = static_cast<DOMElement*>(child);
            break;
        }
    }
    if (body == nullptr)
        fail(XSECException::HTTPURIInputStreamError, "Could not find SOAP body");
    // Only the first element counts as the message; further ones in the body are left out.
    DOMElement* message = firstElementChild(body);
    if (message == nullptr)
        fail(XSECException::HTTPURIInputStreamError, "Could not find message within SOAP body");
    if (localNameIs(message, "Fault")) {
        // Gathers the fault's details into the exception text: a Code whose Value is env:Sender
        // yields "SOAP Fault : env:Sender : ".
        std::string text = "SOAP Fault : ";
        for (DOMNode* child = message->getFirstChild(); child; child = child->getNextSibling()) {
            if (child->getNodeType() != DOMNode::ELEMENT_NODE)
                continue;
            if (localNameIs(child, "Code")) {
                for (DOMNode* value = child->getFirstChild(); value; value = value->getNextSibling()) {
                    if (value->getNodeType() == DOMNode::ELEMENT_NODE && localNameIs(value, "Value"))
                        text += directText(value) + " : ";
                }
            } else if (localNameIs(child, "Reason")) {
                text += directText(child);
            }
        }
        fail(XSECException::HTTPURIInputStreamError, text.c_str());
    }
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(coreName);
    // The parsed document is released on return together with its envelope, so the message is
    // copied into one of its own.
    DOMDocument* result = impl->createDocument();
    result->appendChild(result->importNode(message, true));
    return result;
}

DOMDocument* XSECSOAPRequestorSSLWin32::doRequest(DOMDocument* request)
{
    // Kept in a variable because the parser reads these bytes in place.
    const std::string answer = exchange(request);
    return parseAndUnwrap(answer.data(), answer.size());
}

// Returns the body of an answer with status 200, never empty; other outcomes throw. Serialising
// comes first, so an unusable request fails before a connection is made and the body's size is
// known for the head. Trust anchors and the client certificate must be set before connect, because
// the handshake uses them.
std::string XSECSOAPRequestorSSLWin32::exchange(DOMDocument* request)
{
    const std::string body = wrapAndSerialise(request);
    const std::string targetHost = host();

    Platform::Tls::TlsClient client;
    for (auto location : {Platform::Certstore::Location::CurrentUser, Platform::Certstore::Location::LocalMachine}) {
        // The root certificates of both locations are added together; a store that does not open
        // contributes none and does not stop the request.
        if (auto store = Platform::Certstore::SystemStore::open(location, "ROOT", true)) {
            for (const auto& entry : store->certificates())
                client.addTrustAnchor(entry.der);
        }
    }

    // Keys stay open until the connection is done (a token key serves the handshake).
    std::vector<Crypto::KeyHandle> keys;
    if (clientCertificate != nullptr) {
        Crypto::KeyHandle key;
        std::uint32_t keySpec = 0;
        bool mustFree = false;
        // A certificate set by the caller must come with its key. If it does not, the request
        // fails instead of falling back to a certificate from the store.
        if (clientCertificate->getContext() == nullptr ||
            !Crypto::acquireCertificateKey(clientCertificate, key, keySpec, mustFree) || !key) {
            logDebugFormat("SOAP over TLS: the client certificate's private key is not available");
            fail(XSECException::ErrorOpeningURI, failureText);
        }
        client.setClientCertificate(clientCertificate->getContext(), key->evp());
        keys.push_back(key);
    } else {
        // With no certificate set, the first suitable one from the user's store is offered, and
        // false means that there is none. The lambda holds keys by reference, so that vector has
        // to outlive the connection.
        client.setClientCertificateChooser([&keys](const std::vector<QByteArray>& issuers, X509** chosen,
                                                   EVP_PKEY** chosenKey) {
            auto store = Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "MY", true);
            if (!store)
                return false;
            for (const auto& entry : store->certificates()) {
                if (entry.keyReference.isEmpty())
                    continue;
                Crypto::CertificateCAPI candidate(reinterpret_cast<const unsigned char*>(entry.der.constData()),
                                                  entry.der.size(), nullptr);
                X509* x509 = candidate.getContext();
                // A result of 1 means usable as a TLS client certificate, and the 0 asks about the
                // certificate itself rather than about a CA. These tests run before the key is
                // acquired, so keys of unsuitable certificates are left alone.
                if (x509 == nullptr || X509_check_purpose(x509, X509_PURPOSE_SSL_CLIENT, 0) != 1 ||
                    !chainLeadsTo(entry.der, issuers))
                    continue;
                // The candidate was built from the DER bytes alone, so the store's key reference
                // is added before its key is looked up.
                candidate.setStoreProperties(entry.keyReference.toStdString(), entry.friendlyName.toStdString());
                Crypto::KeyHandle key;
                std::uint32_t keySpec = 0;
                bool mustFree = false;
                if (!Crypto::acquireCertificateKey(&candidate, key, keySpec, mustFree) || !key)
                    continue;
                // Keeps the key open after this call. The certificate and key go out as references
                // of their own, which the receiver takes over, because the candidate is destroyed
                // on return.
                keys.push_back(key);
                *chosen = Platform::OpenSsl::share(x509).release();
                *chosenKey = Platform::OpenSsl::share(key->evp()).release();
                return true;
            }
            return false;
        });
    }

    std::string error;
    if (!client.connect(targetHost, port(), &error)) {
        logDebugFormat("SOAP over TLS: %s", error.c_str());
        fail(XSECException::ErrorOpeningURI, failureText);
    }

    const std::string head = requestHead(body.size());
    // A head above 4000 bytes, for example from a very long query, fails before anything is
    // written. The body has no such limit.
    if (head.size() > 4000 || !client.writeAll(head.data(), head.size(), &error) ||
        !client.writeAll(body.data(), body.size(), &error)) {
        logDebugFormat("SOAP over TLS: %s", error.c_str());
        fail(XSECException::HTTPURIInputStreamError, writingText);
    }

    // The answer runs to the end of the connection; its length is not taken from a header,
    // but it may not grow beyond the download limit.
    const long long maxAnswer = downloadSettings().maxBytes;
    std::string response;
    char buffer[16384];
    for (;;) {
        const long n = client.read(buffer, sizeof buffer, &error);
        // 0 marks the end of the answer and a negative value an error; anything else is the number
        // of bytes now in the buffer.
        if (n == 0)
            break;
        if (n < 0) {
            logDebugFormat("SOAP over TLS: %s", error.c_str());
            fail(XSECException::HTTPURIInputStreamError, writingText);
        }
        response.append(buffer, size_t(n));
        // Tested after each block, so the answer can pass the limit by at most one buffer, 16384
        // bytes, before the request fails. The head counts towards the limit too.
        if (static_cast<long long>(response.size()) > maxAnswer) {
            logDebugFormat("SOAP over TLS: the answer exceeds %lld bytes", maxAnswer);
            fail(XSECException::HTTPURIInputStreamError, readingText);
        }
    }
    client.close();

    // The head ends at the first blank line. Bare line feeds are accepted when no CRLF pair is
    // found, and separator remembers whether 4 or 2 characters have to be skipped.
    size_t headEnd = response.find("\r\n\r\n");
    size_t separator = 4;
    if (headEnd == std::string::npos) {
        headEnd = response.find("\n\n");
        separator = 2;
    }
    if (headEnd == std::string::npos)
        fail(XSECException::HTTPURIInputStreamError, writingText);
    const std::string responseHead = response.substr(0, headEnd);
    // The status is the number after the first blank that follows HTTP: "HTTP/1.1 200 OK" gives
    // 200. Text that is not a number gives 0, which is refused below.
    const size_t http = responseHead.find("HTTP");
    const size_t blank = http == std::string::npos ? std::string::npos : responseHead.find(' ', http);
    if (blank == std::string::npos)
        fail(XSECException::HTTPURIInputStreamError, readingText);
    const int status = std::atoi(responseHead.c_str() + blank + 1);
    if (status == 301 || status == 302) {
        const size_t location = responseHead.find("Location:");
        const size_t locationBlank = location == std::string::npos ? location : responseHead.find(' ', location);
        if (locationBlank == std::string::npos)
            fail(XSECException::HTTPURIInputStreamError, readingText);
        // When Location is the last header, no line end follows, because the head was cut before
        // it. The subtraction then gives a huge value, the minimum picks 255, and substr stops at
        // the end of the text.
        const size_t lineEnd = responseHead.find_first_of("\r\n", locationBlank + 1);
        const std::string target =
            responseHead.substr(locationBlank + 1, std::min<size_t>(255, lineEnd - locationBlank - 1));
        // The target is the server's text, so it is escaped before it reaches the log.
        logDebugFormat("SOAP over TLS: redirected to %s (not followed)", escapeForLog(target).c_str());
        fail(XSECException::HTTPURIInputStreamError, writingText);
    }
    // Only 200 goes on to be parsed; other codes, 204 and 500 among them, end the request here.
    if (status != 200)
        fail(XSECException::HTTPURIInputStreamError, writingText);

    std::string responseBody = response.substr(headEnd + separator);
    // An empty body could not hold a message, so it is reported as a failed request instead of
    // being handed to the parser.
    if (responseBody.empty())
        fail(XSECException::ErrorOpeningURI, failureText);
    return responseBody;
}
