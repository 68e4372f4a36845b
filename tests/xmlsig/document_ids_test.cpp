// The Id index of a document being verified: where a reference's element sits (for the log),
// the signatures gathered in the same walk, and which attribute alone carries a value.
#include <gtest/gtest.h>

#include <string>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>

#include "ParsedDocument.h"
#include "XmlSigFixture.h"
#include "xmlsig/DocumentIds.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

// The position as the element-only sibling links give it, entity references looked through.
std::string positionByElementLinks(const DOMElement* element)
{
    std::string position;
    for (const DOMElement* at = element;
         at && at->getParentNode() && at->getParentNode()->getNodeType() == DOMNode::ELEMENT_NODE;) {
        int index = 0;
        for (const DOMElement* sibling = at->getPreviousElementSibling(); sibling;
             sibling = sibling->getPreviousElementSibling())
            ++index;
        position = "/" + std::to_string(index) + position;
        at = static_cast<const DOMElement*>(at->getParentNode());
    }
    return "<" + utf8Text(element->getTagName()) + "> at " + (position.empty() ? std::string("/") : position);
}

}  // namespace

TEST(DocumentIds, PlacesElementsGathersSignaturesAndFindsSoleCarriers)
{
    XmlSigFixture::startLibrary();
    const std::string ds = XmlNames::dsig;
    ParsedDocument parsed(
        "<!DOCTYPE r [<!ENTITY two \"<e Id='in1'/><e Id='in2'><ds:Signature xmlns:ds='" + ds +
        "' Id='s2'/></e>\"><!ENTITY nest \"<n/>&two;\">]>"
        "<r xmlns:ds='" +
        ds +
        "' xmlns:w='urn:w'>"
        "<a Id='x'/>text<!-- c -->&two;<b id='y' w:Id='z'/>&nest;<ds:Signature Id='s1'><c Id='dup'/></ds:Signature>"
        "<d id='dup'/><f Id='same' id='same'/><g w:Id='w1'/></r>");
    ASSERT_NE(parsed.document, nullptr);
    const DocumentIds ids(parsed.document, {"Id", "id", ""}, {XmlNames::dsig, "Signature"});

    // Every element's place, entity references looked through as the element links do.
    DOMNodeList* all = parsed.document->getElementsByTagName(XMLChText("*"));
    for (XMLSize_t i = 0; i < all->getLength(); ++i) {
        const auto* element = static_cast<const DOMElement*>(all->item(i));
        EXPECT_EQ(DocumentIds::describe(element), positionByElementLinks(element)) << i;
    }
    EXPECT_EQ(ids.describeTarget("#y"), "<b> at /3");
    EXPECT_EQ(ids.describeTarget(""), "the whole document");

    // The signatures in document order, those in entity references too.
    DOMNodeList* signatures =
        parsed.document->getElementsByTagNameNS(XMLChText(XmlNames::dsig), XMLChText("Signature"));
    ASSERT_EQ(ids.gathered().size(), signatures->getLength());
    for (XMLSize_t i = 0; i < signatures->getLength(); ++i)
        EXPECT_EQ(ids.gathered()[i], signatures->item(i)) << i;
    EXPECT_EQ(ids.gathered().size(), 3u);

    // A sole carrier is the attribute itself; a repeated value (two elements, or two names on
    // one element) and an unknown one have none. Names count by local name as well.
    const DOMAttr* x = ids.soleCarrier("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(utf8Text(x->getOwnerElement()->getTagName()), "a");
    EXPECT_EQ(ids.soleCarrier("dup"), nullptr);
    EXPECT_EQ(ids.soleCarrier("same"), nullptr);
    EXPECT_EQ(ids.soleCarrier("none"), nullptr);
    const DOMAttr* w = ids.soleCarrier("w1");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(utf8Text(w->getName()), "w:Id");
    EXPECT_EQ(ids.duplicate(), "in1");
}
