#include "xmlsig/SecureValidation.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>

#include "crypto/UntrustedXml.h"
#include "signing/DocumentOrder.h"
#include "xmlsig/EnvelopedXPath.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

const char16_t* const dsigNamespace = u"http://www.w3.org/2000/09/xmldsig#";
const char16_t* const xencNamespace = u"http://www.w3.org/2001/04/xmlenc#";
const char16_t* const filter2Namespace = u"http://www.w3.org/2002/06/xmldsig-filter2";
const char16_t* const xsltTransform = u"http://www.w3.org/TR/1999/REC-xslt-19991116";
const char16_t* const xpathTransform = u"http://www.w3.org/TR/1999/REC-xpath-19991116";
const char16_t* const xpathFilter2Transform = u"http://www.w3.org/2002/06/xmldsig-filter2";
const char16_t* const manifestType = u"http://www.w3.org/2000/09/xmldsig#Manifest";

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

// The Id a same-document URI names as the signature library reads it: "#id" or
// "#xpointer(id('id'))"; empty for the whole document ("", "#xpointer(/)") and anything else.
std::u16string fragmentId(const XMLCh* uri)
{
    if (!uri || uri[0] != u'#')
        return {};
    const std::u16string fragment(uri + 1);
    const std::u16string idCall = u"xpointer(id(";
    if (fragment.compare(0, idCall.size(), idCall) == 0) {
        const std::size_t start = idCall.size() + 1;
        if (fragment.size() <= start)
            return {};
        const char16_t quote = fragment[start - 1];
        const std::size_t end = fragment.find(quote, start);
        return end == std::u16string::npos ? std::u16string() : fragment.substr(start, end - start);
    }
    if (fragment.compare(0, 8, u"xpointer") == 0)
        return {};
    return fragment;
}

// Visits the elements at and below root in document order, entity references looked through;
// `visit` answers whether to go below the element.
template <typename Visit>
void walkElements(DOMElement* root, Visit visit)
{
    walkInDocumentOrder(root, true,
                        [&](DOMElement* element) { return visit(element) ? DocumentWalk::Below : DocumentWalk::Past; });
}

// One check: the elements below the checked one, then those its Manifest-type References and
// RetrievalMethods lead to.
class ProfileWalk {
public:
    ProfileWalk(const ReferenceSources& sources, bool dataFromCaller, DOMDocument* document)
        : sources(sources), dataFromCaller(dataFromCaller), document(document)
    {
    }

    std::optional<Refusal> run(DOMElement* root)
    {
        walkElements(root, [&](DOMElement* element) { return accept(element, false); });
        if (refusal || wanted.empty())
            return refusal;
        // Any element an attribute of which carries a wanted Id may be the one the library
        // picks: every one is looked at, each element once.
        std::vector<DOMElement*> targets;
        walkElements(document->getDocumentElement(), [&](DOMElement* element) {
            const DOMNamedNodeMap* attributes = element->getAttributes();
            for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
                const XMLCh* value = attributes->item(i)->getNodeValue();
                if (value && wanted.count(std::u16string(value))) {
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
            if (sameText(localName, u"SignedInfo") || sameText(localName, u"Manifest"))
                checkReferenceCount(element);
            else if (sameText(localName, u"Reference"))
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

    void checkReferenceCount(const DOMElement* element)
    {
        const std::size_t count = countChildren(element, dsigNamespace, u"Reference");
        if (count > SecureValidation::referenceLimit)
            refuse(Rule::Structure, "a " + utf8Text(element->getLocalName()) + " of " + std::to_string(count) +
                                        " References, more than " + std::to_string(SecureValidation::referenceLimit));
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

    void checkReference(const DOMElement* element, bool inTarget)
    {
        const XMLChText uriName("URI");
        const DOMAttr* uri = element->getAttributeNode(uriName);
        if (!uri) {
            if (!dataFromCaller)
                refuse(Rule::OutsideUri, "a Reference without URI, whose data would come from outside the document");
        } else {
            const std::string text = utf8Text(uri->getValue());
            if (!ReferenceSources::isSameDocument(text) && !dataFromCaller && !sources.allows(text))
                refuse(Rule::OutsideUri, "the Reference URI " + quoted(text) + ", outside the document");
        }
        if (refusal || !sameText(element->getAttribute(XMLChText("Type")), manifestType))
            return;
        if (inTarget) {
            refuse(Rule::Structure,
                   "a Manifest-type Reference in what a Manifest-type Reference or RetrievalMethod "
                   "leads to: Manifests are followed one level");
            return;
        }
        const std::u16string id = fragmentId(uri ? uri->getValue() : nullptr);
        if (!id.empty())
            wanted.insert(id);
    }

    void checkTransform(const DOMElement* element)
    {
        const XMLCh* algorithm = element->getAttribute(XMLChText("Algorithm"));
        if (sameText(algorithm, xsltTransform)) {
            refuse(Rule::Transform, "an XSLT transform");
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
            refuse(Rule::OutsideUri, "the RetrievalMethod URI " + quoted(text) + ", outside the document");
            return;
        }
        const std::u16string id = fragmentId(uri->getValue());
        if (id.empty())
            refuse(Rule::Structure, "the RetrievalMethod URI " + quoted(text) +
                                        ", the whole document, which holds that RetrievalMethod");
        else
            wanted.insert(id);
    }

    void checkCipherReference(const DOMElement* element)
    {
        const DOMAttr* uri = element->getAttributeNode(XMLChText("URI"));
        const std::string text = uri ? utf8Text(uri->getValue()) : std::string();
        if (!uri || !ReferenceSources::isSameDocument(text))
            refuse(Rule::OutsideUri, "the CipherReference URI " + (uri ? quoted(text) : std::string("(none)")) +
                                         ", outside the document");
    }

    const ReferenceSources& sources;
    const bool dataFromCaller;
    DOMDocument* const document;
    std::optional<Refusal> refusal;
    // The Ids that Manifest-type References and RetrievalMethods lead to.
    std::unordered_set<std::u16string> wanted;
};

}  // namespace

std::string SecureValidation::Refusal::message() const
{
    return UntrustedXml::refusalLead + reason;
}

SecureValidation::SecureValidation(ReferenceSources sources, bool dataFromCaller)
    : sources(std::move(sources)), dataFromCaller(dataFromCaller)
{
}

std::optional<SecureValidation::Refusal> SecureValidation::check(DOMElement* root) const
{
    return ProfileWalk(sources, dataFromCaller, root->getOwnerDocument()).run(root);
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
