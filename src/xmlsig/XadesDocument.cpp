/*
 * Turns an input text, URL or local file into a DOM tree and picks the signature that the rest of
 * the XAdES code works on. Parse builds a new arena and parser for its input and publishes the
 * tree in this object and in the context. FindSignature then searches that tree and records its
 * choice in the context. Elements handed out belong to the tree, so the next Parse or the
 * destruction of this object ends their life.
 */
#include "xmlsig/XadesDocument.h"

#include <cstring>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "crypto/BoundedDomParser.h"
#include "crypto/UntrustedXml.h"
#include "signing/InputForms.h"
#include "signing/LocalInputFile.h"
#include "xmlsig/ArenaMemoryManager.h"
#include "xmlsig/DOMTreeErrorReporter.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XadesContext.h"
#include "xmlsig/XadesException.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

constexpr const char* xmlPrefix = "XML:";
constexpr const char* memoryBufferId = "Brevanta";

}  // namespace

XadesDocument::XadesDocument(XadesContext& context) : context(context)
{
    context.document = nullptr;
}

XadesDocument::~XadesDocument() = default;

bool XadesDocument::Parse(const std::string& input)
{
    // Both pointers are cleared before the old parser goes, so a failed Parse leaves neither
    // pointing into a destroyed tree.
    document = nullptr;
    context.document = nullptr;
    // The old tree lives in the old arena: it goes first.
    parser.reset();
    memory = std::make_unique<ArenaMemoryManager>();
    parser = std::make_unique<BoundedDomParser>(memory.get());
    DOMTreeErrorReporter reporter;
    std::string bytes;
    bool ok = false;
    try {
        UntrustedXml guard(*parser);
        parser->setErrorHandler(&reporter);
        parser->setDoNamespaces(true);
        // For "XML:<a/>" the parser gets the 4 bytes "<a/>". The length comes from strlen, so the
        // text ends at the first NUL. The source borrows the bytes (adopt flag false), and `input`
        // outlives the parse.
        if (std::strncmp(input.c_str(), xmlPrefix, std::strlen(xmlPrefix)) == 0) {
            const char* text = input.c_str() + std::strlen(xmlPrefix);
            MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), memoryBufferId, false);
            parser->parse(source);
        } else if (isUrl(input)) {
            guard.parseUrl(input);
        } else if (LocalInputFile file(input); file.isOpen() && file.readAll(bytes)) {
            // A local path from the request: only a regular file within the local input limit
            // is read (a FIFO or a pipe would hold the service until something wrote to it),
            // from the descriptor that passed the check.
            const XMLChText systemId(file.path());
            MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), systemId.get(),
                                     false);
            parser->parse(source);
        }
        // A file that could not be opened or read arrives here with nothing parsed: the new parser
        // has no document, so the result is false.
        ok = parser->getErrorCount() == 0 && parser->getDocument();
    } catch (...) {
        ok = false;
    }
    // The reporter is a local object while the parser lives on, so the parser must not keep its
    // address.
    parser->setErrorHandler(nullptr);
    if (!ok)
        return false;
    document = parser->getDocument();
    context.document = document;
    return true;
}

DOMElement* XadesDocument::FindSignature(const char* id)
{
    DOMNodeList* signatures =
        document ? document->getElementsByTagNameNS(XMLChText(XmlNames::dsig), XMLChText("Signature")) : nullptr;
    const XMLSize_t total = signatures ? signatures->getLength() : 0;
    XMLSize_t counted = 0;
    DOMElement* firstCounted = nullptr;
    for (XMLSize_t i = 0; i < total; ++i) {
        DOMNode* parent = signatures->item(i)->getParentNode();
        // Just the direct parent is looked at, by local name in whatever namespace. With one
        // signature of the document's own and one inside an XMLTimeStamp, the count is 1 and no Id
        // is needed.
        const bool inTimeStamp = parent && parent->getNodeType() == DOMNode::ELEMENT_NODE &&
                                 utf8Text(parent->getLocalName()) == "XMLTimeStamp";
        if (inTimeStamp)
            continue;
        if (++counted == 1)
            firstCounted = static_cast<DOMElement*>(signatures->item(i));
    }
    // This comes before the Id search: when the signatures are all inside XMLTimeStamp elements,
    // 14 is thrown even if `id` names one of them.
    if (counted == 0)
        throw XAdES::Exception(14);
    if (id) {
        const XMLChText wanted(id);
        // The first match in document order wins. Without a match the context's signature element
        // stays as it was.
        for (XMLSize_t i = 0; i < total; ++i) {
            auto* element = static_cast<DOMElement*>(signatures->item(i));
            if (XMLString::equals(element->getAttribute(XMLChText("Id")), wanted)) {
                context.signatureElement = element;
                return element;
            }
        }
        return nullptr;
    }
    if (counted > 1)
        throw XAdES::Exception(1, "Multiple signatures in document, Id must be specified.");
    context.signatureElement = firstCounted;
    return firstCounted;
}

void XadesDocument::Serialize(std::string& out)
{
    XmlContext::writeOutput(document, nullptr, out);
}
