// The Id index of a document being verified, gathered while the document is parsed: where a
// reference's element sits (for the log), the signatures, which attribute alone carries a
// value, and the first value two elements carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "XmlSigFixture.h"
#include "signing/SigningResult.h"
#include "xmlsig/ArenaMemoryManager.h"
#include "xmlsig/DocumentIds.h"
#include "xmlsig/IdIndexingParser.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

const DocumentIds::ElementName signatureName{XmlNames::dsig, "Signature"};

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

// The index from a walk of the finished tree (recursive, entity references looked through),
// to hold the parser's against; values collects every carried value.
struct TreeWalk {
    std::vector<XMLChText> names;
    std::vector<DocumentIds::Carrier> carriers;
    std::vector<DOMElement*> signatures;
    std::vector<std::string> values;

    void visit(DOMNode* node, bool inTimeStamp)
    {
        for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
            if (child->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE)
                visit(child, inTimeStamp);
            if (child->getNodeType() != DOMNode::ELEMENT_NODE)
                continue;
            auto* element = static_cast<DOMElement*>(child);
            if (utf8Text(element->getLocalName()) == "Signature" &&
                utf8Text(element->getNamespaceURI()) == XmlNames::dsig)
                signatures.push_back(element);
            DOMNamedNodeMap* attributes = element->getAttributes();
            for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
                const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
                bool named = false;
                for (const XMLChText& name : names)
                    named = named || XMLString::equals(attribute->getName(), name) ||
                            XMLString::equals(attribute->getLocalName(), name);
                if (attribute->isId() || named) {
                    carriers.emplace_back(attribute, inTimeStamp);
                    values.push_back(utf8Text(attribute->getValue()));
                }
            }
            visit(element, inTimeStamp || utf8Text(element->getLocalName()) == "XMLTimeStamp");
        }
    }
};

// Parses as verification does; the parser keeps the tree.
bool parse(IdIndexingParser& parser, const std::string& xml)
{
    XmlRequest request;
    XmlContext context(request);
    SigningResult result;
    return context.parseXML(parser, "XML:" + xml, 1, result);
}

}  // namespace

TEST(DocumentIds, PlacesElementsGathersSignaturesAndFindsSoleCarriers)
{
    XmlSigFixture::startLibrary();
    const std::string ds = XmlNames::dsig;
    ArenaMemoryManager memory;
    IdIndexingParser parser(&memory, {"Id", "id", ""}, signatureName);
    ASSERT_TRUE(parse(parser, "<!DOCTYPE r [<!ENTITY two \"<e Id='in1'/><e Id='in2'><ds:Signature xmlns:ds='" + ds +
                                  "' Id='s2'/></e>\"><!ENTITY nest \"<n/>&two;\">]>"
                                  "<r xmlns:ds='" +
                                  ds +
                                  "' xmlns:w='urn:w'>"
                                  "<a Id='x'/>text<!-- c -->&two;<b id='y' w:Id='z'/>&nest;<ds:Signature "
                                  "Id='s1'><c Id='dup'/></ds:Signature>"
                                  "<d id='dup'/><f Id='same' id='same'/><g w:Id='w1'/></r>"));
    const DOMDocument* document = parser.getDocument();
    const DocumentIds ids = parser.takeIds();

    // Every element's place, entity references looked through as the element links do.
    DOMNodeList* all = document->getElementsByTagName(XMLChText("*"));
    for (XMLSize_t i = 0; i < all->getLength(); ++i) {
        const auto* element = static_cast<const DOMElement*>(all->item(i));
        EXPECT_EQ(DocumentIds::describe(element), positionByElementLinks(element)) << i;
    }
    EXPECT_EQ(ids.describeTarget("#y"), "<b> at /3");
    EXPECT_EQ(ids.describeTarget(""), "the whole document");

    // The signatures in document order, those in entity references too.
    DOMNodeList* signatures = document->getElementsByTagNameNS(XMLChText(XmlNames::dsig), XMLChText("Signature"));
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

// The index the parser gathers is the one a walk of the finished tree gives: the same
// signatures, carriers and time-stamp scopes, in the same document order.
TEST(DocumentIds, ParserGathersWhatTheTreeHolds)
{
    XmlSigFixture::startLibrary();
    const std::string ds = " xmlns:ds='" + std::string(XmlNames::dsig) + "'";
    struct Case {
        const char* what;
        std::string xml;
        std::string registered;  // the Id name the request adds
        std::string duplicate;
    };
    const std::vector<Case> cases = {
        {"DTD type ID", "<!DOCTYPE r [<!ATTLIST e key ID #IMPLIED>]><r><e key='k'/><f Id='k'/></r>", "", "k"},
        {"DTD type ID, unique", "<!DOCTYPE r [<!ATTLIST e key ID #IMPLIED>]><r><e key='k'/><f Id='j'/></r>", "", ""},
        {"Id defaulted by the internal subset",
         "<!DOCTYPE r [<!ATTLIST e Id CDATA 'dflt'>]><r><e/><e Id='own'>x</e><g Id='dflt'/></r>", "", "dflt"},
        {"entity referenced twice", "<!DOCTYPE r [<!ENTITY x \"<e><f Id='ent'/></e>\">]><r><a Id='ent0'/>&x;&x;</r>",
         "", "ent"},
        {"entity within an entity",
         "<!DOCTYPE r [<!ENTITY in \"<i Id='deep'/>\"><!ENTITY out \"<o>&in;</o>\">]><r>&out;<j Id='deep'/></r>", "",
         "deep"},
        {"empty elements, first repeat in document order",
         "<r><a Id='p'/><b Id='q'><c Id='s'/></b><d Id='q'/><e Id='p'/></r>", "", "q"},
        {"same value, two names of one element", "<r><f Id='same' id='same'/></r>", "", ""},
        {"empty values", "<r><a Id=''/><b id=''/></r>", "", "(empty)"},
        {"equal Ids in two time stamps",
         "<r><XMLTimeStamp><e Id='t'/></XMLTimeStamp><XMLTimeStamp><s><e Id='t'/></s></XMLTimeStamp></r>", "", ""},
        {"inside and outside a time stamp", "<r><XMLTimeStamp><a><e Id='t'/></a></XMLTimeStamp><e Id='t'/></r>", "",
         "t"},
        {"nested time stamps",
         "<r><XMLTimeStamp><XMLTimeStamp><e Id='n'/></XMLTimeStamp><e Id='n'/></XMLTimeStamp></r>", "", ""},
        {"an empty time stamp closes at once",
         "<r><XMLTimeStamp/><e Id='u'/><XMLTimeStamp><e Id='u'/></XMLTimeStamp></r>", "", "u"},
        {"time stamps' own Ids lie outside them",
         "<r><XMLTimeStamp Id='z'/><XMLTimeStamp Id='z'><e/></XMLTimeStamp></r>", "", "z"},
        {"time stamp in an entity",
         "<!DOCTYPE r [<!ENTITY ts \"<XMLTimeStamp><e Id='v'/></XMLTimeStamp>\">]><r>&ts;&ts;<e Id='w'/></r>", "", ""},
        {"Id name given by the caller, by local name", "<r xmlns:w='urn:w'><a ref='m'/><b w:ref='m'/><c Id='o'/></r>",
         "ref", "m"},
        {"without the caller's name", "<r xmlns:w='urn:w'><a ref='m'/><b w:ref='m'/><c Id='o'/></r>", "", ""},
        {"signatures in entity references",
         "<!DOCTYPE r [<!ENTITY s \"<ds:Signature" + ds + " Id='S'><ds:Object Id='O'/></ds:Signature>\">]><r" + ds +
             ">&s;<ds:Signature Id='S2'/><x><ds:Signature Id='S3'>&s;</ds:Signature></x></r>",
         "", "S"},
    };
    ArenaMemoryManager memory;
    // Verification's scanner sends the end of an empty element on its own; the DTD-only one
    // has the parser end it from within its start.
    for (const XMLCh* scanner : {XMLUni::fgIGXMLScanner, XMLUni::fgDGXMLScanner}) {
        SCOPED_TRACE(utf8Text(scanner));
        for (const Case& c : cases) {
            const std::vector<std::string> names = {"Id", "id", c.registered};
            IdIndexingParser parser(&memory, names, signatureName);
            parser.useScanner(scanner);
            // What a failed parse gathered is gone by the next one.
            ASSERT_FALSE(parse(parser, "<r" + ds + "><ds:Signature Id='left'/><a Id='k'/>"));
            ASSERT_TRUE(parse(parser, c.xml)) << c.what;
            const DocumentIds ids = parser.takeIds();

            TreeWalk walk;
            for (const std::string& name : names)
                if (!name.empty())
                    walk.names.emplace_back(name);
            walk.visit(parser.getDocument(), false);
            const std::vector<std::string> values = walk.values;
            const std::vector<DOMElement*> signatures = walk.signatures;
            const DocumentIds walked(std::move(walk.carriers), std::move(walk.signatures));

            EXPECT_EQ(ids.gathered(), signatures) << c.what;
            EXPECT_EQ(ids.duplicate(), walked.duplicate()) << c.what;
            EXPECT_EQ(ids.duplicate(), c.duplicate) << c.what;
            EXPECT_FALSE(values.empty()) << c.what;
            for (const std::string& value : values) {
                EXPECT_EQ(ids.element(value), walked.element(value)) << c.what << ": " << value;
                EXPECT_NE(ids.element(value), nullptr) << c.what << ": " << value;
                EXPECT_EQ(ids.soleCarrier(value), walked.soleCarrier(value)) << c.what << ": " << value;
            }
            EXPECT_EQ(ids.element("none"), nullptr) << c.what;
        }
    }
}
