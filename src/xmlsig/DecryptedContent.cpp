/*
 * Turns decrypted text into nodes that can stand where an EncryptedData element stood. The
 * constructor wraps the text, parses it and imports the wrapper's children into the target
 * document; a parse exception or a counted error leaves fragment null instead of reaching the
 * caller. replace then moves those nodes into place, on a separate path when the parent is the
 * document itself. The move empties the fragment, so one object serves one replacement.
 */
#include "xmlsig/DecryptedContent.h"

#include <set>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMDocumentFragment.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "crypto/BoundedDomParser.h"
#include "crypto/UntrustedXml.h"
#include "xmlsig/DOMTreeErrorReporter.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

constexpr const char* wrapperName = "DecryptedContent";
constexpr const char* memoryBufferId = "Decrypted";

// The DOM hands out values with references already resolved, so they need escaping again before
// they go back into markup. An apostrophe may stay, as the value is written between double quotes.
std::string escapedAttributeValue(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The namespace declarations in scope at element's parent, nearest first winning.
std::string namespaceDeclarations(DOMElement* element)
{
    std::string out;
    std::set<std::string> declared;
    // Starts at the parent, so declarations on the EncryptedData itself do not count.
    for (DOMNode* node = element->getParentNode(); node && node->getNodeType() == DOMNode::ELEMENT_NODE;
         node = node->getParentNode()) {
        DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
            const std::string name = utf8Text(attributes->item(i)->getNodeName());
            if (name != "xmlns" && name.compare(0, 6, "xmlns:") != 0)
                continue;
            // The walk goes outwards, so a name already in the set was declared nearer and wins.
            // Writing it twice would also give the wrapper a duplicate attribute, which is not
            // well-formed.
            if (!declared.insert(name).second)
                continue;
            out += " " + name + "=\"" + escapedAttributeValue(utf8Text(attributes->item(i)->getNodeValue())) + "\"";
        }
    }
    return out;
}

// Splits an XML declaration ("<?xml ...?>") off the start of content.
std::string::size_type declarationEnd(const std::string& content)
{
    // The blank after the fifth character tells a declaration from an instruction such as
    // <?xml-stylesheet.
    if (content.compare(0, 5, "<?xml") != 0 || content.size() < 6 ||
        (content[5] != ' ' && content[5] != '\t' && content[5] != '\r' && content[5] != '\n'))
        return 0;
    const std::string::size_type end = content.find("?>");
    // Just past the closing mark: 21 for <?xml version="1.0"?><a/>. Without a closing mark the
    // whole content counts as body.
    return end == std::string::npos ? 0 : end + 2;
}

// How many elements stand above an element (none above the document element).
XMLSize_t levelsAbove(const DOMElement* element)
{
    XMLSize_t levels = 0;
    for (const DOMNode* node = element->getParentNode(); node && node->getNodeType() == DOMNode::ELEMENT_NODE;
         node = node->getParentNode())
        ++levels;
    return levels;
}

// Text is refused even when it is only white space, so <a/> followed by a line break cannot
// replace a document element.
bool allowedAtDocumentLevel(const DOMNode* node)
{
    const short type = node->getNodeType();
    return type == DOMNode::ELEMENT_NODE || type == DOMNode::COMMENT_NODE ||
           type == DOMNode::PROCESSING_INSTRUCTION_NODE;
}

[[noreturn]] void throwHierarchyError()
{
    throw DOMException(DOMException::HIERARCHY_REQUEST_ERR, 0, XMLPlatformUtils::fgMemoryManager);
}

}  // namespace

DecryptedContent::DecryptedContent(const std::string& content, DOMElement* encryptedData)
{
    const std::string::size_type bodyStart = declarationEnd(content);
    // XML allows a declaration only at the very start, so it has to stay ahead of the wrapper's
    // tag.
    const std::string text = content.substr(0, bodyStart) + "<" + wrapperName + namespaceDeclarations(encryptedData) +
                             ">" + content.substr(bodyStart) + "</" + wrapperName + ">";

    DOMTreeErrorReporter reporter;
    BoundedDomParser parser;
    // The wrapper stands in for the EncryptedData's parent (one level too many for content
    // that replaces a document element).
    const XMLSize_t above = levelsAbove(encryptedData);
    // With three elements above the EncryptedData, two are passed on and the wrapper is the third.
    // The test for zero keeps the unsigned subtraction from wrapping round.
    parser.setLevelsAbove(above > 0 ? above - 1 : 0);
    UntrustedXml guard(parser);
    parser.setErrorHandler(&reporter);
    parser.setDoNamespaces(true);
    try {
        // The last argument leaves the buffer with text, which therefore has to outlive the parse.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), memoryBufferId, false);
        parser.parse(source);
    } catch (const XMLException&) {
        return;
    } catch (const SAXException&) {
        return;
    } catch (const DOMException&) {
        return;
    }
    DOMDocument* parsed = parser.getDocument();
    if (parser.getErrorCount() != 0 || !parsed || !parsed->getDocumentElement())
        return;

    DOMDocument* target = encryptedData->getOwnerDocument();
    fragment = target->createDocumentFragment();
    // Deep copies, because the parsed document goes away with the parser when the constructor
    // ends.
    for (DOMNode* child = parsed->getDocumentElement()->getFirstChild(); child; child = child->getNextSibling())
        fragment->appendChild(target->importNode(child, true));
}

DecryptedContent::~DecryptedContent()
{
    // Still needed after replace, which takes the children but not the fragment. The fragment
    // belongs to the target document, so that document has to outlive this object.
    if (fragment)
        fragment->release();
}

void DecryptedContent::replace(DOMElement* encryptedData)
{
    if (!fragment)
        throwHierarchyError();
    DOMNode* parent = encryptedData->getParentNode();
    if (!parent)
        throwHierarchyError();
    if (parent->getNodeType() != DOMNode::DOCUMENT_NODE) {
        // Inserting a fragment moves its children in order; with an empty one the EncryptedData
        // simply disappears.
        parent->replaceChild(fragment, encryptedData);
        // Only possible now that it is detached: Xerces refuses to release a node that still has a
        // parent.
        encryptedData->release();
        return;
    }

    // The document element's place takes exactly one element, with comments and processing
    // instructions around it; checked before anything moves.
    DOMNode* element = nullptr;
    for (DOMNode* child = fragment->getFirstChild(); child; child = child->getNextSibling()) {
        if (!allowedAtDocumentLevel(child))
            throwHierarchyError();
        if (child->getNodeType() == DOMNode::ELEMENT_NODE) {
            if (element)
                throwHierarchyError();
            element = child;
        }
    }
    if (!element)
        throwHierarchyError();
    // Sorted into lists first, since moving a node changes the sibling links this loop follows.
    std::vector<DOMNode*> before;
    std::vector<DOMNode*> after;
    bool elementSeen = false;
    for (DOMNode* child = fragment->getFirstChild(); child; child = child->getNextSibling()) {
        if (child == element)
            elementSeen = true;
        else
            (elementSeen ? after : before).push_back(child);
    }
    // The elements swap in one step, as a document may hold only one; the other nodes then take
    // their places around the new one.
    parent->replaceChild(fragment->removeChild(element), encryptedData);
    encryptedData->release();
    for (DOMNode* node : before)
        parent->insertBefore(fragment->removeChild(node), element);
    // Fixed once, so that each later node lands behind the one before it: comment A, element,
    // comments B and C keep that order. Null means the end of the document.
    DOMNode* next = element->getNextSibling();
    for (DOMNode* node : after)
        parent->insertBefore(fragment->removeChild(node), next);
}
