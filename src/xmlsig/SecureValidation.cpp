#include "xmlsig/SecureValidation.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLChar.hpp>

#include "crypto/UntrustedXml.h"
#include "signing/DocumentOrder.h"
#include "xmlsig/EnvelopedXPath.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

const char16_t* const dsigNamespace = u"http://www.w3.org/2000/09/xmldsig#";
const char16_t* const xencNamespace = u"http://www.w3.org/2001/04/xmlenc#";
const char16_t* const filter2Namespace = u"http://www.w3.org/2002/06/xmldsig-filter2";
const char16_t* const xmlnsNamespace = u"http://www.w3.org/2000/xmlns/";
const char16_t* const xsltTransform = u"http://www.w3.org/TR/1999/REC-xslt-19991116";
const char16_t* const xpathTransform = u"http://www.w3.org/TR/1999/REC-xpath-19991116";
const char16_t* const xpathFilter2Transform = u"http://www.w3.org/2002/06/xmldsig-filter2";
const char16_t* const manifestType = u"http://www.w3.org/2000/09/xmldsig#Manifest";
const char16_t* const base64Transform = u"http://www.w3.org/2000/09/xmldsig#base64";
const char16_t* const envelopedTransform = u"http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char16_t* const c14nTransformPrefixes[] = {u"http://www.w3.org/TR/2001/REC-xml-c14n",
                                                 u"http://www.w3.org/2001/10/xml-exc-c14n#",
                                                 u"http://www.w3.org/2006/12/xml-c14n11"};

using Refusal = SecureValidation::Refusal;
using Rule = SecureValidation::Rule;

// Compared as the parser's own text: the check visits every element below the checked one.
bool is(const DOMElement* element, const char16_t* namespaceUri, const char16_t* localName)
{
    return sameText(element->getLocalName(), localName) && sameText(element->getNamespaceURI(), namespaceUri);
}

std::size_t countChildren(const DOMElement* parent, const char16_t* namespaceUri, const char16_t* localName)
{
    std::size_t count = 0;
    for (const DOMElement* child = parent->getFirstElementChild(); child; child = child->getNextElementSibling())
        if (is(child, namespaceUri, localName))
            ++count;
    return count;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Some of a URI for a message: a hostile one may be hundreds of kilobytes long.
std::string quotedUri(const std::string& uri)
{
    constexpr std::size_t shown = 80;
    return uri.size() <= shown ? quoted(uri)
                               : quoted(uri.substr(0, shown)) + "... (" + std::to_string(uri.size()) + " characters)";
}

// What a same-document URI ("" or "#...") leads to as the signature library reads it.
struct SameDocumentTarget {
    enum class Kind {
        WholeDocument,  // "" and "#xpointer(/)"
        Id,             // "#id" and "#xpointer(id('id'))", the Id an XML name without colon (any Id where
                        // the library builds no XPath from it)
        Malformed,      // any other XPointer: the library would paste it into an XPath of its own
    };
    Kind kind = Kind::Malformed;
    std::u16string id;
};

bool isNcName(const std::u16string& name)
{
    return !name.empty() && XMLChar1_0::isValidNCName(name.c_str(), name.size());
}

// `anyBareName`: whether a bare name may be any text (the library looks it up as an attribute's
// value and builds no XPath from it); otherwise it must be an XML name, as an XPointer's Id.
SameDocumentTarget sameDocumentTarget(const XMLCh* uri, bool anyBareName)
{
    using Kind = SameDocumentTarget::Kind;
    if (emptyText(uri))
        return {Kind::WholeDocument, {}};
    if (uri[0] != u'#')
        return {};
    const std::u16string fragment(uri + 1);
    if (fragment == u"xpointer(/)")
        return {Kind::WholeDocument, {}};
    const std::u16string pointer = u"xpointer(";
    if (anyBareName && fragment.compare(0, pointer.size(), pointer) != 0)
        return {Kind::Id, fragment};
    std::u16string id = fragment;
    const std::u16string idCall = u"xpointer(id(";
    if (fragment.compare(0, idCall.size(), idCall) == 0) {
        // xpointer(id('id')) or with double quotes, and nothing after.
        const std::size_t start = idCall.size() + 1;
        if (fragment.size() < start + 3)
            return {};
        const char16_t quote = fragment[start - 1];
        if ((quote != u'\'' && quote != u'"') ||
            fragment.compare(fragment.size() - 3, 3, std::u16string(1, quote) + u"))") != 0)
            return {};
        id = fragment.substr(start, fragment.size() - 3 - start);
    }
    if (!isNcName(id))
        return {};
    return {Kind::Id, id};
}

// Visits the elements at and below root in document order, entity references looked through;
// `visit` answers whether to go below the element.
template <typename Visit>
void walkElements(DOMElement* root, Visit visit)
{
    walkInDocumentOrder(root, true,
                        [&](DOMElement* element) { return visit(element) ? DocumentWalk::Below : DocumentWalk::Past; });
}

bool isNamespaceDeclaration(const DOMNode* attribute)
{
    return sameText(attribute->getNamespaceURI(), xmlnsNamespace);
}

// The nodes of a document as XPath sees them: the tree's (the document, elements, attributes,
// text, ...) and the namespace nodes XPath gives every element, one for each declaration in
// scope (counted here with redeclarations) and one for the prefix xml.
struct XPathNodeCounts {
    std::size_t treeNodes = 1;
    std::size_t elements = 0;
    std::size_t namespaceNodes = 0;
};

XPathNodeCounts countXPathNodes(DOMDocument* document)
{
    XPathNodeCounts counts;
    DOMElement* root = document->getDocumentElement();
    if (!root)
        return counts;
    // Per open level: the next node to visit and the declarations in scope there.
    std::vector<std::pair<DOMNode*, std::size_t>> levels{{root, 0}};
    while (!levels.empty()) {
        DOMNode* current = levels.back().first;
        if (!current) {
            levels.pop_back();
            continue;
        }
        const std::size_t scope = levels.back().second;
        levels.back().first = current->getNextSibling();
        ++counts.treeNodes;
        if (current->getNodeType() == DOMNode::ELEMENT_NODE) {
            std::size_t declarations = scope;
            const DOMNamedNodeMap* attributes = current->getAttributes();
            const XMLSize_t count = attributes ? attributes->getLength() : 0;
            counts.treeNodes += count;
            for (XMLSize_t i = 0; i < count; ++i)
                if (isNamespaceDeclaration(attributes->item(i)))
                    ++declarations;
            ++counts.elements;
            counts.namespaceNodes += declarations + 1;
            levels.emplace_back(current->getFirstChild(), declarations);
        } else if (current->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE) {
            levels.emplace_back(current->getFirstChild(), scope);
        }
    }
    return counts;
}

// One check: the elements below the checked one, then those its Manifest-type References and
// RetrievalMethods lead to.
class ProfileWalk {
public:
    ProfileWalk(const ReferenceSources& sources, bool dataFromCaller, const std::vector<XMLChText>& idNames,
                DOMDocument* document)
        : sources(sources), dataFromCaller(dataFromCaller), idNames(idNames), document(document)
    {
    }

    std::optional<Refusal> run(DOMElement* root)
    {
        walkElements(root, [&](DOMElement* element) { return accept(element, false); });
        if (refusal || wanted.empty())
            return refusal;
        // The library finds the element of an Id through the Id attributes it knows (those the
        // document types as ID and those of the names it is given): any element such an
        // attribute of which carries a wanted Id may be the one it picks, and every one is
        // looked at, each element once. Other attributes with that value lead nowhere.
        std::vector<DOMElement*> targets;
        walkElements(document->getDocumentElement(), [&](DOMElement* element) {
            const DOMNamedNodeMap* attributes = element->getAttributes();
            for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
                const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
                const XMLCh* value = attribute->getValue();
                if (value && isIdAttribute(attribute) && wanted.count(std::u16string(value))) {
                    targets.push_back(element);
                    break;
                }
            }
            return true;
        });
        std::unordered_set<const DOMElement*> seen;
        for (DOMElement* target : targets) {
            walkElements(target, [&](DOMElement* element) {
                if (refusal || !seen.insert(element).second)
                    return false;
                return accept(element, true);
            });
            if (refusal)
                break;
        }
        return refusal;
    }

private:
    bool isIdAttribute(const DOMAttr* attribute) const
    {
        if (attribute->isId())
            return true;
        for (const XMLChText& name : idNames)
            if (sameText(attribute->getName(), name.get()) ||
                (attribute->getLocalName() && sameText(attribute->getLocalName(), name.get())))
                return true;
        return false;
    }

    void refuse(Rule rule, std::string reason)
    {
        if (!refusal)
            refusal = Refusal{rule, std::move(reason)};
    }

    // Checks one element; false stops the walk below it (after a refusal).
    bool accept(DOMElement* element, bool inTarget)
    {
        if (refusal)
            return false;
        const XMLCh* localName = element->getLocalName();
        const XMLCh* namespaceUri = element->getNamespaceURI();
        if (sameText(namespaceUri, dsigNamespace)) {
            if (sameText(localName, u"Reference"))
                checkReference(element, inTarget);
            else if (sameText(localName, u"Transforms"))
                checkTransformCount(element);
            else if (sameText(localName, u"Transform"))
                checkTransform(element);
            else if (sameText(localName, u"RetrievalMethod"))
                checkRetrievalMethod(element, inTarget);
        } else if (sameText(namespaceUri, xencNamespace)) {
            if (sameText(localName, u"Transforms"))
                checkTransformCount(element);
            else if (sameText(localName, u"CipherReference"))
                checkCipherReference(element);
        }
        return !refusal;
    }

    void checkTransformCount(const DOMElement* element)
    {
        const std::size_t count = countChildren(element, dsigNamespace, u"Transform");
        if (count > SecureValidation::transformLimit) {
            const DOMNode* parent = element->getParentNode();
            const std::string owner = parent && parent->getLocalName() ? utf8Text(parent->getLocalName()) : "element";
            refuse(Rule::Structure, std::to_string(count) + " Transforms in one " + owner + ", more than " +
                                        std::to_string(SecureValidation::transformLimit));
        }
    }

    // A same-document URI's target as the library reads it; a refusal for an XPointer it would
    // paste into an XPath of its own (an Id that is no XML name: XPath text, nested parentheses).
    SameDocumentTarget sameDocument(const char* owner, const std::string& text, const XMLCh* uri,
                                    bool anyBareName = false)
    {
        SameDocumentTarget target = sameDocumentTarget(uri, anyBareName);
        if (target.kind == SameDocumentTarget::Kind::Malformed)
            refuse(Rule::Structure, std::string("the ") + owner + " URI " + quotedUri(text) +
                                        ", in the document but naming no Id that is an XML name");
        return target;
    }

    void checkReference(const DOMElement* element, bool inTarget)
    {
        const XMLChText uriName("URI");
        const DOMAttr* uri = element->getAttributeNode(uriName);
        SameDocumentTarget target;
        if (!uri) {
            if (!dataFromCaller)
                refuse(Rule::OutsideUri, "a Reference without URI, whose data would come from outside the document");
        } else {
            const std::string text = utf8Text(uri->getValue());
            if (ReferenceSources::isSameDocument(text))
                target = sameDocument("Reference", text, uri->getValue(), buildsNoXPath(element));
            else if (!dataFromCaller && !sources.allows(text))
                refuse(Rule::OutsideUri, "the Reference URI " + quotedUri(text) + ", outside the document");
        }
        if (refusal || !sameText(element->getAttribute(XMLChText("Type")), manifestType))
            return;
        if (inTarget) {
            refuse(Rule::Structure,
                   "a Manifest-type Reference in what a Manifest-type Reference or RetrievalMethod "
                   "leads to: Manifests are followed one level");
            return;
        }
        if (target.kind == SameDocumentTarget::Kind::Id)
            wanted.insert(target.id);
    }

    void checkTransform(const DOMElement* element)
    {
        const XMLCh* algorithm = element->getAttribute(XMLChText("Algorithm"));
        if (sameText(algorithm, xsltTransform)) {
            refuse(Rule::Transform, "an XSLT transform");
        } else if (sameText(algorithm, base64Transform)) {
            checkBase64OnNodeSet(element);
        } else if (sameText(algorithm, xpathTransform)) {
            checkXPathExpressions(element, dsigNamespace, EnvelopedXPath::isTransformForm, "XPath");
        } else if (sameText(algorithm, xpathFilter2Transform)) {
            const std::size_t count = countChildren(element, filter2Namespace, u"XPath");
            if (count > SecureValidation::transformLimit) {
                refuse(Rule::Structure, std::to_string(count) +
                                            " expressions in one XPath Filter 2.0 transform, more "
                                            "than " +
                                            std::to_string(SecureValidation::transformLimit));
                return;
            }
            checkXPathExpressions(element, filter2Namespace, EnvelopedXPath::isFilterForm, "XPath Filter 2.0");
        }
    }

    // The transform's XPath children: each in the one form allowed.
    void checkXPathExpressions(const DOMElement* transform, const char16_t* namespaceUri,
                               bool (*allowedForm)(const std::string&), const std::string& kind)
    {
        for (const DOMElement* child = transform->getFirstElementChild(); child && !refusal;
             child = child->getNextElementSibling()) {
            if (!is(child, namespaceUri, u"XPath"))
                continue;
            const std::string expression = utf8Text(child->getTextContent());
            if (!allowedForm(expression))
                refuse(Rule::Transform, "the " + kind + " expression " + quoted(expression));
        }
    }

    // Decoding a node-set (a same-document URI not yet canonicalised) makes the library select
    // its text by an XPath of its own over the document: as much XPath work as the document
    // has nodes, for each such transform, charged to the request's budget.
    void checkBase64OnNodeSet(const DOMElement* transform)
    {
        const DOMNode* list = transform->getParentNode();
        const DOMNode* owner = list ? list->getParentNode() : nullptr;
        if (!owner || owner->getNodeType() != DOMNode::ELEMENT_NODE)
            return;
        const DOMAttr* uri = static_cast<const DOMElement*>(owner)->getAttributeNode(XMLChText("URI"));
        if (!uri || !ReferenceSources::isSameDocument(utf8Text(uri->getValue())))
            return;
        for (const DOMNode* earlier = transform->getPreviousSibling(); earlier; earlier = earlier->getPreviousSibling())
            if (earlier->getNodeType() == DOMNode::ELEMENT_NODE &&
                isCanonicalization(static_cast<const DOMElement*>(earlier)))
                return;
        if (!counts)
            counts = countXPathNodes(document);
        if (!XmlWorkBudget::chargeCurrent(XmlWorkBudget::Work::XPathNodes, counts->treeNodes + counts->namespaceNodes))
            refuse(Rule::Structure, "a Base64 transform of a node-set: " + budgetReason());
    }

    // Whether a Reference's transforms are only enveloped-signature and canonicalizations, with
    // which the library looks its Id up as an attribute's value and puts it into no XPath (a
    // Base64 or XPath transform of the Id's node-set would select it by an XPath of its own).
    static bool buildsNoXPath(const DOMElement* reference)
    {
        const XMLChText transformsName("Transforms");
        const XMLChText transformName("Transform");
        for (const DOMElement* child = reference->getFirstElementChild(); child;
             child = child->getNextElementSibling()) {
            if (!sameText(child->getLocalName(), transformsName.get()))
                continue;
            for (const DOMElement* transform = child->getFirstElementChild(); transform;
                 transform = transform->getNextElementSibling())
                if (!sameText(transform->getLocalName(), transformName.get()) ||
                    !(isCanonicalization(transform) ||
                      sameText(transform->getAttribute(XMLChText("Algorithm")), envelopedTransform)))
                    return false;
        }
        return true;
    }

    static bool isCanonicalization(const DOMElement* transform)
    {
        const XMLCh* algorithm = transform->getAttribute(XMLChText("Algorithm"));
        for (const char16_t* prefix : c14nTransformPrefixes)
            if (algorithm &&
                std::u16string_view(algorithm).compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0)
                return true;
        return false;
    }

    static std::string budgetReason()
    {
        const XmlWorkBudget* budget = XmlWorkBudget::current();
        return budget ? "it needs more than " + budget->reason() : std::string();
    }

    void checkRetrievalMethod(const DOMElement* element, bool inTarget)
    {
        if (inTarget) {
            refuse(Rule::Structure,
                   "a RetrievalMethod in what a RetrievalMethod or Manifest-type Reference leads "
                   "to: such chains are not followed");
            return;
        }
        const DOMAttr* uri = element->getAttributeNode(XMLChText("URI"));
        if (!uri) {
            refuse(Rule::OutsideUri, "a RetrievalMethod without URI");
            return;
        }
        const std::string text = utf8Text(uri->getValue());
        if (!ReferenceSources::isSameDocument(text)) {
            refuse(Rule::OutsideUri, "the RetrievalMethod URI " + quotedUri(text) + ", outside the document");
            return;
        }
        const SameDocumentTarget target = sameDocument("RetrievalMethod", text, uri->getValue());
        if (target.kind == SameDocumentTarget::Kind::WholeDocument)
            refuse(Rule::Structure, "the RetrievalMethod URI " + quotedUri(text) +
                                        ", the whole document, which holds that RetrievalMethod");
        else if (target.kind == SameDocumentTarget::Kind::Id)
            wanted.insert(target.id);
    }

    void checkCipherReference(const DOMElement* element)
    {
        const DOMAttr* uri = element->getAttributeNode(XMLChText("URI"));
        const std::string text = uri ? utf8Text(uri->getValue()) : std::string();
        if (!uri || !ReferenceSources::isSameDocument(text))
            refuse(Rule::OutsideUri, "the CipherReference URI " + (uri ? quotedUri(text) : std::string("(none)")) +
                                         ", outside the document");
        else
            sameDocument("CipherReference", text, uri->getValue());
    }

    const ReferenceSources& sources;
    const bool dataFromCaller;
    const std::vector<XMLChText>& idNames;
    DOMDocument* const document;
    std::optional<Refusal> refusal;
    // The document's nodes as XPath sees them, counted once when a transform first needs them.
    std::optional<XPathNodeCounts> counts;
    // The Ids that Manifest-type References and RetrievalMethods lead to.
    std::unordered_set<std::u16string> wanted;
};

}  // namespace

std::string SecureValidation::Refusal::message() const
{
    return UntrustedXml::refusalLead + reason;
}

SecureValidation::SecureValidation(ReferenceSources sources, bool dataFromCaller,
                                   const std::vector<std::string>& idNames)
    : sources(std::move(sources)), dataFromCaller(dataFromCaller)
{
    for (const std::string& name : idNames)
        if (!name.empty())
            this->idNames.emplace_back(name);
}

std::optional<SecureValidation::Refusal> SecureValidation::check(DOMElement* root) const
{
    return ProfileWalk(sources, dataFromCaller, idNames, root->getOwnerDocument()).run(root);
}

std::variant<SecureValidation::Refusal, ValidatedSignature> SecureValidation::signature(DOMElement* signature) const
{
    if (!signature || !is(signature, dsigNamespace, u"Signature"))
        return Refusal{Rule::Structure, "an element that is no ds:Signature"};
    if (std::optional<Refusal> refused = check(signature))
        return *refused;
    return ValidatedSignature(signature);
}

std::variant<SecureValidation::Refusal, ValidatedEncryptedData> SecureValidation::encryptedData(
    DOMElement* encryptedData) const
{
    if (!encryptedData || !is(encryptedData, xencNamespace, u"EncryptedData"))
        return Refusal{Rule::Structure, "an element that is no xenc:EncryptedData"};
    if (std::optional<Refusal> refused = check(encryptedData))
        return *refused;
    return ValidatedEncryptedData(encryptedData);
}

std::string SecureValidation::refusalIn(const std::string& message)
{
    const std::size_t at = message.find(UntrustedXml::refusalLead);
    if (at == std::string::npos)
        return {};
    std::string refusal = message.substr(at);
    // A parse error's text ends in line breaks.
    while (!refusal.empty() && (refusal.back() == '\r' || refusal.back() == '\n'))
        refusal.pop_back();
    return refusal;
}
