/*
 * Walks the element tree under a signature and stops at the first URI or transform it has to
 * refuse. check() drives the walk: it asks the configured sources about Reference and
 * RetrievalMethod URIs, compares Transform algorithms with the constants below, and passes XPath
 * text through forEachNamedChildText to isContainedXPath. That function does not parse XPath; it
 * scans the expression for names that stand before a parenthesis. A single Finding carries the
 * result, and the walk goes on only while its outcome is still Accepted.
 */
#include "xmlsig/SignatureContentCheck.h"

#include <cctype>
#include <set>
#include <utility>
#include <vector>
#include <xercesc/dom/DOMElement.hpp>

#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

constexpr const char* xsltTransform = "http://www.w3.org/TR/1999/REC-xslt-19991116";
constexpr const char* xpathTransform = "http://www.w3.org/TR/1999/REC-xpath-19991116";
constexpr const char* xpathFilter2Transform = "http://www.w3.org/2002/06/xmldsig-filter2";

// Compared as the parser's own text: the check visits every element of the signature, and
// converting each name first cost a small verification more than the rest of the check.
bool isDsig(const DOMElement* element, const XMLCh* localName)
{
    return sameText(element->getLocalName(), localName) &&
           sameText(element->getNamespaceURI(), u"http://www.w3.org/2000/09/xmldsig#");
}

// The text of every element child with that local name (XPath or Filter 2.0's XPath).
template <typename Visit>
void forEachNamedChildText(const DOMElement* parent, const char* localName, Visit visit)
{
    // Looks at direct children only and ignores their namespace, so one comparison serves the
    // XPath elements of both transforms. The visitor cannot end the loop; one that wants only the
    // first hit has to keep track of that itself.
    for (const DOMElement* child = parent->getFirstElementChild(); child; child = child->getNextElementSibling())
        if (utf8Text(child->getLocalName()) == localName)
            visit(utf8Text(child->getTextContent()));
}

// Works on single UTF-8 bytes: each byte from 0x80 up counts as a letter, so a non-ASCII name
// stays in one piece and is looked up whole. The cast matters because isalpha is undefined for a
// negative char.
bool isNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The colon counts as part of a name, so ext:count is looked up under its full prefixed name and
// is not mistaken for the core function count. The caller has to tell the axis separator apart.
bool isNameChar(char c)
{
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':';
}

}  // namespace

SignatureContentCheck::SignatureContentCheck(ReferenceSources sources, bool externalDataFromCaller)
    : sources(std::move(sources)), externalDataFromCaller(externalDataFromCaller)
{
}

// The set is an allow list, so a function it does not hold is refused by default. For example,
// count(//a) passes because count is listed, while document('x') fails at its first name. An empty
// expression contains no call and passes.
bool SignatureContentCheck::isContainedXPath(const std::string& expression)
{
    // XPath 1.0's core functions, its node tests, XML-DSig's here(), and the operator names
    // that may stand before a parenthesis.
    static const std::set<std::string> contained = {"last",
                                                    "position",
                                                    "count",
                                                    "id",
                                                    "local-name",
                                                    "namespace-uri",
                                                    "name",
                                                    "string",
                                                    "concat",
                                                    "starts-with",
                                                    "contains",
                                                    "substring-before",
                                                    "substring-after",
                                                    "substring",
                                                    "string-length",
                                                    "normalize-space",
                                                    "translate",
                                                    "boolean",
                                                    "not",
                                                    "true",
                                                    "false",
                                                    "lang",
                                                    "number",
                                                    "sum",
                                                    "floor",
                                                    "ceiling",
                                                    "round",
                                                    "node",
                                                    "text",
                                                    "comment",
                                                    "processing-instruction",
                                                    "here",
                                                    "and",
                                                    "or",
                                                    "div",
                                                    "mod"};
    std::size_t i = 0;
    while (i < expression.size()) {
        const char c = expression[i];
        // A literal is skipped whole, so a parenthesis inside quotes is not taken for a call.
        // XPath 1.0 has no escapes in literals, hence the next quote of the same kind closes it.
        // With no closing quote the rest cannot be divided into names, and the expression is
        // refused.
        if (c == '"' || c == '\'') {
            const std::size_t close = expression.find(c, i + 1);
            if (close == std::string::npos)
                return false;
            i = close + 1;
        } else if (isNameStart(c)) {
            // In child::text() the first name ends as child, the last branch steps over the two
            // colons, and text is then looked up on its own. Without the stop at the axis the name
            // would be child::text, which is not in the set.
            const std::size_t start = i;
            while (i < expression.size() && isNameChar(expression[i])) {
                // An axis ends at "::"; what follows is a new name.
                if (expression.compare(i, 2, "::") == 0)
                    break;
                ++i;
            }
            const std::string name = expression.substr(start, i - start);
            // White space may stand between a function name and its parenthesis, so "id (" has to
            // be seen as a call too. Names with no parenthesis after them, such as element names,
            // are not looked up.
            std::size_t next = i;
            while (next < expression.size() && std::isspace(static_cast<unsigned char>(expression[next])))
                ++next;
            if (next < expression.size() && expression[next] == '(' && contained.count(name) == 0)
                return false;
        } else {
            ++i;
        }
    }
    return true;
}

SignatureContentCheck::Finding SignatureContentCheck::check(const DOMElement* signature) const
{
    Finding finding;
    // Without a signature there is nothing to refuse: the result is the default Finding, Accepted
    // with an empty detail.
    if (!signature)
        return finding;
    // Depth first without recursion: a hostile document may nest very deeply.
    std::vector<const DOMElement*> pending{signature};
    while (!pending.empty() && finding.outcome == Accepted) {
        const DOMElement* element = pending.back();
        pending.pop_back();
        if (isDsig(element, u"Reference") || isDsig(element, u"RetrievalMethod")) {
            const XMLChText uriName("URI");
            // getAttribute returns an empty string both for a missing URI and for an empty one, so
            // presence is asked separately. An empty URI is put to the sources, while a missing
            // one is refused unless the caller supplies the data.
            const bool hasUri = element->hasAttribute(uriName);
            const std::string uri = utf8Text(element->getAttribute(uriName));
            if (!externalDataFromCaller && (!hasUri || !sources.allows(uri)))
                finding = {ExternalReference, hasUri ? uri : std::string("(no URI)")};
        } else if (isDsig(element, u"Transform")) {
            const std::string algorithm = utf8Text(element->getAttribute(XMLChText("Algorithm")));
            if (algorithm == xsltTransform)
                finding = {RefusedTransform, algorithm};
            else if (algorithm == xpathTransform || algorithm == xpathFilter2Transform)
                forEachNamedChildText(element, "XPath", [&](const std::string& expression) {
                    // A transform may hold several XPath children, and the visitor runs for each
                    // of them. Testing the outcome first keeps a later refusal from replacing the
                    // expression already reported.
                    if (finding.outcome == Accepted && !isContainedXPath(expression))
                        finding = {RefusedTransform, expression};
                });
        }
        // Children are pushed last to first so that the first one is popped next. With children B
        // and C, the stack receives C and then B, and B's whole subtree is handled before C. The
        // finding reported is therefore the first in document order.
        for (const DOMElement* child = element->getLastElementChild(); child;
             child = child->getPreviousElementSibling())
            pending.push_back(child);
    }
    return finding;
}
