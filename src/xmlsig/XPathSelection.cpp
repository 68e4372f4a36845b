#include "xmlsig/XPathSelection.h"

#include <optional>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>

#include "signing/DocumentOrder.h"
#include "xmlsig/EnvelopedXPath.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

const char16_t* const dsigNamespace = u"http://www.w3.org/2000/09/xmldsig#";
const char16_t* const filter2Namespace = u"http://www.w3.org/2002/06/xmldsig-filter2";
const char16_t* const xmlnsNamespace = u"http://www.w3.org/2000/xmlns/";
const char16_t* const envelopedTransform = u"http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char16_t* const xpathTransform = u"http://www.w3.org/TR/1999/REC-xpath-19991116";
const char16_t* const canonicalizations[] = {
    u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
    u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
    u"http://www.w3.org/2001/10/xml-exc-c14n#",
    u"http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
    u"http://www.w3.org/2006/12/xml-c14n11",
    u"http://www.w3.org/2006/12/xml-c14n11#WithComments",
};
// Elements walked between two charges to the budget, so that a walk past it ends soon.
constexpr std::uint64_t chargeStep = 65536;

using Outcome = XPathSelection::Outcome;
using Selection = EnvelopedXPath::Selection;

bool is(const DOMNode* node, const char16_t* namespaceUri, const char16_t* localName)
{
    return node && node->getNodeType() == DOMNode::ELEMENT_NODE && sameText(node->getLocalName(), localName) &&
           sameText(node->getNamespaceURI(), namespaceUri);
}

bool isCanonicalization(const XMLCh* algorithm)
{
    for (const char16_t* uri : canonicalizations)
        if (sameText(algorithm, uri))
            return true;
    return false;
}

// An element name of an expression, its prefix resolved where the expression stands; a name
// without prefix is in no namespace, as XPath reads it.
struct ElementName {
    std::u16string namespaceUri;
    std::u16string localName;

    bool matches(const DOMNode* element) const
    {
        return sameText(element->getLocalName(), localName.c_str()) &&
               sameText(element->getNamespaceURI(), namespaceUri.c_str());
    }
};

std::optional<ElementName> resolve(const DOMElement* expression, const std::string& name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos)
        return ElementName{std::u16string(), std::u16string(XMLChText(name).get())};
    const XMLCh* uri = expression->lookupNamespaceURI(XMLChText(name.substr(0, colon)));
    if (emptyText(uri))
        return std::nullopt;
    return ElementName{std::u16string(uri), std::u16string(XMLChText(name.substr(colon + 1)).get())};
}

// Finds the elements of the selection, charging the elements each walk visits.
class Finder {
public:
    explicit Finder(DOMElement* root) : root(root) {}

    // Every element of that name, those below one of them left out (they go with it). False
    // when the walk passed the budget.
    bool every(const ElementName& name, DocumentCanonicalizer::LeftOut& found)
    {
        std::uint64_t visited = 0;
        bool withinBudget = true;
        walkInDocumentOrder(root, true, [&](DOMElement* element) {
            if (++visited == chargeStep) {
                withinBudget = XmlWorkBudget::chargeCurrent(XmlWorkBudget::Work::XPathNodes, visited);
                visited = 0;
                if (!withinBudget)
                    return DocumentWalk::Stop;
            }
            if (!name.matches(element))
                return DocumentWalk::Below;
            found.insert(element);
            return DocumentWalk::Past;
        });
        return withinBudget && XmlWorkBudget::chargeCurrent(XmlWorkBudget::Work::XPathNodes, visited);
    }

    // here()/ancestor::P[1]: the nearest element of that name at or above the expression
    // element (the ancestors of its text).
    static const DOMNode* nearest(const DOMElement* expression, const ElementName& name)
    {
        for (const DOMNode* node = expression; node; node = node->getParentNode())
            if (node->getNodeType() == DOMNode::ELEMENT_NODE && name.matches(node))
                return node;
        return nullptr;
    }

private:
    DOMElement* root;
};

std::string expressionOf(const DOMElement* element)
{
    return utf8Text(element->getTextContent());
}

// One Transform: what it takes out of the node-set goes into `left`.
class TransformReader {
public:
    TransformReader(Finder& finder, DocumentCanonicalizer::LeftOut& left) : finder(finder), left(left) {}

    Outcome envelopedSignature(const DOMElement* transform)
    {
        for (const DOMNode* node = transform->getParentNode(); node; node = node->getParentNode())
            if (is(node, dsigNamespace, u"Signature")) {
                left.insert(node);
                return Outcome::Covered;
            }
        return Outcome::NotCovered;
    }

    Outcome xpath(const DOMElement* transform)
    {
        const DOMElement* expression = transform->getFirstElementChild();
        while (expression && !is(expression, dsigNamespace, u"XPath"))
            expression = expression->getNextElementSibling();
        if (!expression)
            return Outcome::NotCovered;
        const std::optional<EnvelopedXPath::Form> form = EnvelopedXPath::transformForm(expressionOf(expression));
        const std::optional<ElementName> name = form ? resolve(expression, form->name) : std::nullopt;
        if (!name)
            return Outcome::NotCovered;
        if (form->selection == Selection::NotUnderAny)
            return finder.every(*name, left) ? Outcome::Covered : Outcome::OverBudget;
        // Outside the nearest: without one, nothing is selected, which the library answers.
        const DOMNode* nearest = Finder::nearest(expression, *name);
        if (!nearest)
            return Outcome::NotCovered;
        left.insert(nearest);
        return Outcome::Covered;
    }

    // The filters in order, starting from the whole document: what is subtracted is left out;
    // an intersection with the root and a union with what is there already change nothing, a
    // union with the root takes everything back.
    Outcome filter(const DOMElement* transform)
    {
        DocumentCanonicalizer::LeftOut subtracted;
        for (const DOMElement* expression = transform->getFirstElementChild(); expression;
             expression = expression->getNextElementSibling()) {
            if (!is(expression, filter2Namespace, u"XPath"))
                continue;
            const std::string type = utf8Text(expression->getAttribute(XMLChText("Filter")));
            const std::optional<EnvelopedXPath::Form> form = EnvelopedXPath::filterForm(expressionOf(expression));
            if (!form)
                return Outcome::NotCovered;
            const bool root = form->selection == Selection::Root;
            if (type == "intersect") {
                if (!root)
                    return Outcome::NotCovered;
                continue;
            }
            if (type == "union") {
                if (root)
                    subtracted.clear();
                else if (!subtracted.empty())
                    return Outcome::NotCovered;
                continue;
            }
            if (type != "subtract" || root)
                return Outcome::NotCovered;
            const std::optional<ElementName> name = resolve(expression, form->name);
            if (!name)
                return Outcome::NotCovered;
            if (form->selection == Selection::Every) {
                if (!finder.every(*name, subtracted))
                    return Outcome::OverBudget;
            } else if (const DOMNode* nearest = Finder::nearest(expression, *name)) {
                subtracted.insert(nearest);
            }
        }
        left.insert(subtracted.begin(), subtracted.end());
        return Outcome::Covered;
    }

private:
    Finder& finder;
    DocumentCanonicalizer::LeftOut& left;
};

}  // namespace

XPathSelection XPathSelection::of(const DOMElement* reference, const DOMElement* apex)
{
    XPathSelection result;
    const DOMAttr* uri = reference ? reference->getAttributeNode(XMLChText("URI")) : nullptr;
    if (!uri)
        return result;
    const XMLCh* value = uri->getValue();
    const bool wholeDocument = emptyText(value);
    // "#xpointer(...)" keeps comments, which the canonicalizer leaves out.
    if (!wholeDocument && (value[0] != u'#' || !apex || utf8Text(value).compare(1, 9, "xpointer(") == 0))
        return result;
    const DOMElement* transforms = reference->getFirstElementChild();
    if (!is(transforms, dsigNamespace, u"Transforms"))
        return result;

    DOMDocument* document = reference->getOwnerDocument();
    Finder finder(document->getDocumentElement());
    TransformReader reader(finder, result.left);
    bool xpath = false;
    bool canonicalized = false;
    for (const DOMElement* transform = transforms->getFirstElementChild(); transform;
         transform = transform->getNextElementSibling()) {
        if (!is(transform, dsigNamespace, u"Transform") || canonicalized)
            return result;
        const XMLCh* algorithm = transform->getAttribute(XMLChText("Algorithm"));
        Outcome outcome = Outcome::Covered;
        if (sameText(algorithm, envelopedTransform)) {
            outcome = reader.envelopedSignature(transform);
        } else if (sameText(algorithm, xpathTransform)) {
            xpath = true;
            outcome = reader.xpath(transform);
        } else if (sameText(algorithm, filter2Namespace)) {
            xpath = true;
            outcome = reader.filter(transform);
        } else if (isCanonicalization(algorithm)) {
            canonicalized = true;
        } else {
            return result;
        }
        if (outcome != Outcome::Covered) {
            result.outcome = outcome;
            return result;
        }
    }
    // The enveloped transform alone over the whole document is EnvelopedDigest's; over an
    // element's subtree it is covered here (each Id of a signature by Id costs its own subtree,
    // not a walk of the document).
    if (!xpath && wholeDocument)
        return result;
    // Nothing selected at all: the library answers that.
    const DOMNode* top = wholeDocument ? document->getDocumentElement() : apex;
    for (const DOMNode* node = top; node; node = node->getParentNode())
        if (result.left.count(node))
            return result;
    result.apex = wholeDocument ? nullptr : apex;
    result.outcome = Outcome::Covered;
    return result;
}

std::uint64_t XPathSelection::engineNodes(const DOMDocument* document)
{
    // The document node, then per open level the next node to visit and the namespace
    // declarations in scope there.
    std::uint64_t nodes = 1;
    const DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root)
        return nodes;
    std::vector<std::pair<const DOMNode*, std::uint64_t>> levels{{root, 0}};
    while (!levels.empty()) {
        const DOMNode* current = levels.back().first;
        if (!current) {
            levels.pop_back();
            continue;
        }
        const std::uint64_t scope = levels.back().second;
        levels.back().first = current->getNextSibling();
        ++nodes;
        if (current->getNodeType() == DOMNode::ELEMENT_NODE) {
            std::uint64_t declarations = scope;
            const DOMNamedNodeMap* attributes = current->getAttributes();
            const XMLSize_t count = attributes ? attributes->getLength() : 0;
            nodes += count;
            for (XMLSize_t i = 0; i < count; ++i)
                if (sameText(attributes->item(i)->getNamespaceURI(), xmlnsNamespace))
                    ++declarations;
            // Its namespace nodes, the one of the prefix xml, and one for the expression's own.
            nodes += declarations + 2;
            levels.emplace_back(current->getFirstChild(), declarations);
        } else if (current->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE) {
            levels.emplace_back(current->getFirstChild(), scope);
        }
    }
    return nodes;
}
