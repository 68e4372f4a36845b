// What the XPath forms of a Reference select, found in one walk: the elements left out of the
// node-set for each form and each filter sequence covered, names resolved where the expression
// stands, and every shape that must go to the library instead (an intersection with some
// elements, a union after a subtraction, nothing selected at all, other transforms).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include "ParsedDocument.h"
#include "XmlSigFixture.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XPathSelection.h"
#include "xmlsig/XmlWorkBudget.h"

using namespace xercesc;

namespace {

// Serves both as the namespace name and, because it ends in '#', as the stem of algorithm names:
// ds + "base64" is one. The string below likewise is both the algorithm of the filter transform
// and the namespace of its XPath elements.
const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
const std::string filter2 = "http://www.w3.org/2002/06/xmldsig-filter2";

// The expression goes in as raw markup, so a '<' or '&' in it would have to be escaped; the '>' of
// the count form may stand as it is. The ds prefix is not declared here but on the Signature
// around it.
std::string xpath(const std::string& expression)
{
    return "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath>" + expression +
           "</ds:XPath></ds:Transform>";
}

// Filters as "type expression" pairs.
std::string filters(const std::vector<std::pair<std::string, std::string>>& list)
{
    // One call makes one Transform holding its filters in list order, and the order counts: a
    // union with "/" undoes the subtractions before it but not those after. Two transforms come
    // from joining two calls.
    std::string text = "<ds:Transform Algorithm=\"" + filter2 + "\">";
    for (const auto& [type, expression] : list)
        text += "<f:XPath xmlns:f=\"" + filter2 + "\" Filter=\"" + type + "\">" + expression + "</f:XPath>";
    return text + "</ds:Transform>";
}

const std::string enveloped = "<ds:Transform Algorithm=\"" + ds + "enveloped-signature\"/>";
const std::string exclusive = "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";

// Two signatures (Ids "S1", the one holding the reference, and "S2") and an element "x:Mark"
// in another namespace; every element carries an Id naming it.
std::string documentWith(const std::string& transforms, const std::string& uri = "")
{
    // Where a prefix is declared decides what an expression may use: x is bound on the root and ds
    // on each Signature, so both are in scope inside S1, while y is bound nowhere. The second Mark
    // has no prefix and no default namespace applies, so it is in no namespace. The element a
    // stands beside S1, not above it.
    return "<doc Id=\"doc\" xmlns:x=\"urn:x\"><a Id=\"a\"><x:Mark Id=\"m1\"/></a>"
           "<ds:Signature Id=\"S1\" xmlns:ds=\"" +
           ds + "\"><ds:SignedInfo Id=\"si\"><ds:Reference Id=\"ref\" URI=\"" + uri + "\"><ds:Transforms>" +
           transforms +
           "</ds:Transforms></ds:Reference></ds:SignedInfo></ds:Signature>"
           "<b Id=\"b\"><ds:Signature Id=\"S2\" xmlns:ds=\"" +
           ds + "\"/><Mark Id=\"m2\"/></b></doc>";
}

// The Ids of the left elements, or "not covered" / "over budget".
std::set<std::string> leftIds(const std::string& text, const std::string& apexId = "")
{
    // The selection below holds pointers to nodes of this document, so the Ids are copied out as
    // text before it goes away.
    ParsedDocument parsed(text);
    EXPECT_NE(parsed.document, nullptr) << text;
    if (!parsed.document)
        return {};
    const DOMElement* reference = nullptr;
    const DOMElement* apex = nullptr;
    // The name "*" matches each element of the document, including the Transform and XPath
    // elements, which have no Id and yield an empty text here.
    DOMNodeList* all = parsed.document->getElementsByTagName(XMLChText("*"));
    for (XMLSize_t i = 0; i < all->getLength(); ++i) {
        auto* element = static_cast<DOMElement*>(all->item(i));
        const std::string id = utf8Text(element->getAttribute(XMLChText("Id")));
        if (id == "ref")
            reference = element;
        if (!apexId.empty() && id == apexId)
            apex = element;
    }
    // The apex stays null when no Id was asked for, and also when the asked one is not in the
    // document. A null apex with URI "" means the whole document; with "#a" it plays a reference
    // whose target was not found.
    const XPathSelection selection = XPathSelection::of(reference, apex);
    if (selection.outcome == XPathSelection::Outcome::NotCovered)
        return {"not covered"};
    if (selection.outcome == XPathSelection::Outcome::OverBudget)
        return {"over budget"};
    EXPECT_EQ(selection.apex, apex);
    std::set<std::string> ids;
    // The cast relies on the left nodes being elements. An element without an Id would show up as
    // an empty text and fail the comparison.
    for (const DOMNode* node : selection.left)
        ids.insert(utf8Text(static_cast<const DOMElement*>(node)->getAttribute(XMLChText("Id"))));
    return ids;
}

}  // namespace

TEST(XPathSelection, LeavesOutWhatEachFormSelectsAndLeavesOtherShapesToTheLibrary)
{
    XmlSigFixture::startLibrary();
    // The two outcome texts contain a blank, which no Id in the test document has, so they cannot
    // be mistaken for a set of left elements.
    const std::set<std::string> notCovered{"not covered"};
    struct Case {
        const char* name;
        std::string transforms;
        std::set<std::string> left;
    };
    // Expected sets name the topmost left elements: S1 stands for its whole subtree, so "si" and
    // "ref" are not listed. In the count form, a node in S1 has one Signature ancestor-or-self and
    // the union with the nearest one is still one; 1 > 1 fails and it is left out. Under S2 the
    // union has two, 2 > 1, and under a it is 1 > 0, so both stay.
    const Case cases[] = {
        {"not under any signature", xpath("not(ancestor-or-self::ds:Signature)"), {"S1", "S2"}},
        {"not under any, blanks and a C14N after",
         xpath(" not ( ancestor-or-self :: ds:Signature ) ") + exclusive,
         {"S1", "S2"}},
        {"not under the nearest signature",
         xpath("count(ancestor-or-self::ds:Signature | here()/ancestor::ds:Signature[1]) > "
               "count(ancestor-or-self::ds:Signature)"),
         {"S1"}},
        {"a name in another namespace", xpath("not(ancestor-or-self::x:Mark)"), {"m1"}},
        {"a name without prefix is in no namespace", xpath("not(ancestor-or-self::Mark)"), {"m2"}},
        {"subtract the nearest", filters({{"subtract", "here()/ancestor::ds:Signature[1]"}}), {"S1"}},
        {"subtract every", filters({{"subtract", "//ds:Signature"}}), {"S1", "S2"}},
        {"subtract by descendant axes",
         filters({{"subtract", "/descendant::x:Mark"}, {"subtract", "/descendant-or-self::ds:Signature"}}),
         {"m1", "S1", "S2"}},
        {"intersect the root, then subtract", filters({{"intersect", "/"}, {"subtract", "//Mark"}}), {"m2"}},
        {"a union with the root takes all back",
         filters({{"subtract", "//ds:Signature"}, {"union", "/"}, {"subtract", "//x:Mark"}}),
         {"m1"}},
        {"a union of elements first changes nothing", filters({{"union", "//Mark"}, {"subtract", "//Mark"}}), {"m2"}},
        {"enveloped-signature and XPath together", enveloped + xpath("not(ancestor-or-self::x:Mark)"), {"S1", "m1"}},
        {"two filter transforms",
         filters({{"subtract", "//x:Mark"}}) + filters({{"subtract", "//Mark"}}),
         {"m1", "m2"}},
        {"no XPath at all", enveloped + exclusive, notCovered},
        {"an intersection with elements", filters({{"intersect", "//ds:Signature"}}), notCovered},
        {"a union after a subtraction", filters({{"subtract", "//ds:Signature"}, {"union", "//Mark"}}), notCovered},
        {"subtracting the root", filters({{"subtract", "/"}}), notCovered},
        {"an unknown filter type", filters({{"exclude", "//Mark"}}), notCovered},
        {"an undeclared prefix", xpath("not(ancestor-or-self::y:Mark)"), notCovered},
        {"the count form naming two elements",
         xpath("count(ancestor-or-self::ds:Signature | here()/ancestor::ds:Object[1]) > "
               "count(ancestor-or-self::ds:Signature)"),
         notCovered},
        {"the count form without such an ancestor: nothing selected",
         xpath("count(ancestor-or-self::x:Mark | here()/ancestor::x:Mark[1]) > count(ancestor-or-self::x:Mark)"),
         notCovered},
        {"taking out the root element: nothing selected", xpath("not(ancestor-or-self::doc)"), notCovered},
        {"a canonicalization before the XPath", exclusive + xpath("not(ancestor-or-self::ds:Signature)"), notCovered},
        {"another expression", xpath("self::node()"), notCovered},
        {"a Base64 transform",
         "<ds:Transform Algorithm=\"" + ds + "base64\"/>" + xpath("not(ancestor-or-self::ds:Signature)"), notCovered},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leftIds(documentWith(c.transforms)), c.left) << c.name;

    // A reference to an element selects its subtree; left-out elements above it leave nothing.
    const std::string marks = xpath("not(ancestor-or-self::x:Mark)");
    // Only m1 lies below the apex, so it is the one element the walk from a has to leave out.
    EXPECT_EQ(leftIds(documentWith(marks, "#a"), "a"), std::set<std::string>{"m1"});
    // The enveloped-signature transform alone over an element leaves out its signature (a
    // signature by Id costs each Id its own subtree); over the whole document it is not ours here.
    EXPECT_EQ(leftIds(documentWith(enveloped + exclusive, "#a"), "a"), std::set<std::string>{"S1"});
    // Here the apex is itself the element taken out, so nothing would remain selected.
    EXPECT_EQ(leftIds(documentWith(marks, "#m1"), "m1"), notCovered);
    EXPECT_EQ(leftIds(documentWith(marks, "#a")), notCovered) << "the element not in the table of Ids";
    EXPECT_EQ(leftIds(documentWith(marks, "#xpointer(id('a'))"), "a"), notCovered) << "comments kept";
}

TEST(XPathSelection, ChargesTheElementsItWalksToTheWorkBudget)
{
    XmlSigFixture::startLibrary();
    std::string items;
    for (int i = 0; i < 3000; ++i)
        items += "<i/>";
    // Replacing zero characters at the offset just past the root's start tag inserts the items as
    // its first children. The literal must match the start of documentWith exactly, or the items
    // would land inside a tag.
    const std::string text = documentWith(xpath("not(ancestor-or-self::ds:Signature)"))
                                 .replace(std::string("<doc Id=\"doc\" xmlns:x=\"urn:x\">").size(), 0, items);
    {
        XmlWorkBudget budget({1 << 20, 100000});
        // The budget is not passed to leftIds; it applies while this scope lives. The enclosing
        // block ends it before the smaller budget takes over.
        XmlWorkBudget::Scope scope(budget);
        EXPECT_EQ(leftIds(text), (std::set<std::string>{"S1", "S2"}));
        // Every element but those below a left-out one.
        EXPECT_GE(budget.spent(XmlWorkBudget::Work::XPathNodes), 3000u);
        // The walk meets the 3000 items plus doc, a, m1, S1, b, S2 and m2, 3007 in all. The upper
        // bound leaves a little slack but would catch a second walk over the items.
        EXPECT_LT(budget.spent(XmlWorkBudget::Work::XPathNodes), 3020u);
    }
    // A limit of 2000 runs out among the 3000 items, and the outcome must be "over budget", not
    // "not covered".
    XmlWorkBudget small({1 << 20, 2000});
    XmlWorkBudget::Scope scope(small);
    EXPECT_EQ(leftIds(text), std::set<std::string>{"over budget"});
    EXPECT_TRUE(small.exhausted());
}
