// The canonicalizer that digests whole-document references must write the very bytes the
// signature library writes for the document with the signature taken out, and for the subtree
// of any one element (what a same-document reference or the SignedInfo digests): a table of
// documents that exercise namespace rendering (inherited, redeclared, undeclared, exclusive
// with and without a prefix list), xml:* attributes, comments, processing instructions,
// CDATA, entities and defaulted attributes, escaping and characters beyond ASCII; and a table
// of texts that puts each character needing an escape or encoding at every place in and after
// the blocks of plain ASCII the conversion takes at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/transformers/TXFMC14n.hpp>
#include <xsec/transformers/TXFMChain.hpp>
#include <xsec/transformers/TXFMDocObject.hpp>
#include <xsec/utils/XSECSafeBuffer.hpp>

#include "ParsedDocument.h"
#include "XmlSigFixture.h"
#include "xmlsig/DocumentCanonicalizer.h"
#include "xmlsig/XMLChText.h"

using namespace xercesc;

namespace {

struct Method {
    const char* name;
    DocumentCanonicalizer::Method method;
    const char* prefixes;  // null: no PrefixList
};

const Method methods[] = {
    {"inclusive", DocumentCanonicalizer::Method::Inclusive, nullptr},
    {"exclusive", DocumentCanonicalizer::Method::Exclusive, nullptr},
    {"exclusive p #default", DocumentCanonicalizer::Method::Exclusive, "p #default"},
    {"exclusive q b", DocumentCanonicalizer::Method::Exclusive, " q\tb "},
};

struct Document {
    const char* name;
    const char* text;
};

const Document documents[] = {
    {"namespaces, escaping, top-level nodes",
     "<?xml version=\"1.0\"?>\n<?before data?>\n<!-- before -->\n"
     "<a:root xmlns:a=\"urn:a\" xmlns=\"urn:default\" xmlns:b=\"urn:b\" b:attr=\"1\" attr=\"2\">\r\n"
     "  <child xmlns:a=\"urn:a\" a:x=\"&lt;&amp;&quot;&#9;&#10;&#13;>'\">text &amp; &lt; &gt; &#13; \"q\" '</child>\n"
     "  <b:child xmlns:b=\"urn:b2\"><inner xmlns=\"\"><deep xmlns=\"urn:default\"/></inner></b:child>\n"
     "  <Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature>\n"
     "  <!-- inner --><?inner?><?inner  spaced data ?><![CDATA[ <cdata> & ]]> ]]&gt;\n"
     "  <e xml:lang=\"en\" xml:space=\"preserve\" z=\"1\" a=\"2\" b:y=\"3\" a:y=\"4\" xmlns:c=\"urn:a\" c:w=\"5\"/>\n"
     "</a:root>\n<?after?>\n<!-- after -->\n<?last one?>"},
    {"entities and defaulted attributes",
     "<!DOCTYPE doc [<!ENTITY ent \"entity &#38;#38; text <b>bold</b>\"><!ATTLIST e def CDATA \"defaulted\">"
     "<!ATTLIST e id ID #IMPLIED>]>"
     "<doc><p>&ent; and &lt;&#x20AC;</p><e id=\"x1\"/><s:Signature xmlns:s=\"http://www.w3.org/2000/09/xmldsig#\"/>"
     "<e def=\"given\">tail</e></doc>"},
    {"characters beyond ASCII",
     "<doc xmlns:\xC3\xA9=\"urn:\xC3\xA9\"><\xC3\xA9:x \xC3\xA9:a=\"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\">"
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80&#x1F600;</\xC3\xA9:x><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/"
     "xmldsig#\"/></doc>"},
    {"exclusive prefixes used, unused and redeclared",
     "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:b=\"urn:b\"><p:a><b q:at=\"1\"><c xmlns=\"\">"
     "<p:d xmlns:p=\"urn:p\"/><p:d xmlns:p=\"urn:p2\"/></c></b></p:a><x xmlns=\"\"/><y xmlns:q=\"urn:q2\" q:z=\"2\"/>"
     "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/><b:z><q:z/></b:z></r>"},
    {"empty default namespaces and the xml prefix",
     "<root xmlns=\"\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"><a xmlns=\"urn:x\">"
     "<b xmlns=\"\" k=\"v\" xml:lang=\"de\"><c xmlns=\"\"/><d/></b><p:e xmlns:p=\"urn:p\"><f/></p:e></a>"
     "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></root>"},
    {"signature first and deep",
     "<doc xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:Signature/><w><v><u xmlns=\"urn:u\">"
     "<t><ds:Object/></t></u></v></w></doc>"},
    {"signature nested in a default namespace",
     "<env xmlns=\"urn:env\"><body><item n=\"1\">one</item><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
     "<SignedInfo/></Signature></body><item xmlns=\"\" n=\"2\"/></env>"},
};

// Subtrees of every element of these (and of the documents above) are compared: ancestors that
// declare, redeclare and undeclare namespaces and carry xml:* attributes at several levels,
// attributes to sort, escapes, comments and processing instructions inside.
const Document subtreeDocuments[] = {
    {"ancestors' namespaces and xml attributes",
     "<root xmlns=\"urn:d\" xmlns:a=\"urn:a\" xml:lang=\"en\" xml:space=\"preserve\" a:k=\"1\" z=\"0\">"
     "<mid xmlns:b=\"urn:b\" xml:lang=\"de\" xmlns:a=\"urn:a2\" xml:base=\"http://example.test/\">"
     "<b:x z=\"1\" a=\"2\" b:y=\"3\" a:y=\"4\" xml:base=\"sub/\"><a:in xmlns=\"\" xml:space=\"default\">"
     "<deep a:q=\"&lt;&amp;&quot;&#9;&#10;&#13;>'\">t &amp; &lt; &gt; &#13; \"q\"<!-- c --><?pi d?></deep>"
     "</a:in><plain/><b:x><c xml:lang=\"fr\"/></b:x></b:x></mid><last/></root>"},
    {"default namespaces undeclared and declared again",
     "<r xmlns=\"urn:d\"><s xmlns=\"\"><t><u xmlns=\"urn:e\"><v xmlns=\"\"><w/></v><x/></u></t></s>"
     "<y xmlns=\"urn:d\"><z xmlns=\"\"/></y></r>"},
    {"a prefix redeclared on the way down",
     "<p:r xmlns:p=\"urn:1\" xmlns:q=\"urn:q\"><p:s xmlns:p=\"urn:2\"><p:t xmlns:p=\"urn:1\">"
     "<q:u p:a=\"x\" q:b=\"y\"><p:v xmlns:q=\"urn:q2\"><w q:c=\"z\"/></p:v></q:u></p:t></p:s><s/></p:r>"},
    {"signed properties inside a signature",
     "<doc xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xml:lang=\"en\"><data>x</data>"
     "<ds:Signature Id=\"S\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"urn:c\"/>"
     "<ds:Reference URI=\"#P\"><ds:DigestValue>v</ds:DigestValue></ds:Reference></ds:SignedInfo>"
     "<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#S\">"
     "<xades:SignedProperties Id=\"P\"><xades:SignedSignatureProperties><xades:SigningTime>2024</xades:SigningTime>"
     "<xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"urn:d\"/>"
     "</xades:CertDigest></xades:Cert></xades:SigningCertificate></xades:SignedSignatureProperties>"
     "</xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature></doc>"},
};

struct Special {
    const char* name;
    const char* source;  // as written in the document
};

// In text and attribute values alike: what canonical XML escapes in either, and characters of
// two, three and four bytes (the last a pair of surrogates, which may straddle a block).
const Special specials[] = {
    {"ampersand", "&amp;"},
    {"less-than", "&lt;"},
    {"greater-than", "&gt;"},
    {"quote", "&quot;"},
    {"tab", "&#9;"},
    {"line feed", "&#10;"},
    {"carriage return", "&#13;"},
    {"two bytes", "&#xE9;"},
    {"three bytes", "&#x20AC;"},
    {"surrogate pair", "&#x1F600;"},
};

std::string asciiRun(std::size_t length)
{
    std::string run;
    for (std::size_t i = 0; i < length; ++i)
        run += static_cast<char>('A' + i % 26);
    return run;
}

std::string readAll(TXFMChain& chain)
{
    std::string out;
    XMLByte buffer[4096];
    for (unsigned int n; (n = chain.getLastTxfm()->readBytes(buffer, sizeof buffer)) > 0;)
        out.append(reinterpret_cast<const char*>(buffer), n);
    return out;
}

void setMethod(TXFMC14n* c14n, const Method& method)
{
    if (method.method != DocumentCanonicalizer::Method::Exclusive)
        return;
    if (method.prefixes) {
        safeBuffer prefixes;
        prefixes.sbStrcpyIn(method.prefixes);
        c14n->setExclusive(prefixes);
    } else {
        c14n->setExclusive();
    }
}

// The library's canonical form of an element's subtree, as it digests a same-document
// reference or the SignedInfo (comments left out).
std::string librarySubtree(DOMDocument* document, DOMNode* apex, const Method& method)
{
    auto* start = new TXFMDocObject(document);
    TXFMChain chain(start);
    start->setInput(document, apex);
    auto* c14n = new TXFMC14n(document);
    chain.appendTxfm(c14n);
    c14n->stripComments();
    setMethod(c14n, method);
    return readAll(chain);
}

// Takes nodes out of their places in the tree (in reverse order: one may hold another) for its
// lifetime and puts them back.
class Detached {
public:
    explicit Detached(std::vector<DOMNode*> nodes) : nodes(std::move(nodes))
    {
        for (auto it = this->nodes.rbegin(); it != this->nodes.rend(); ++it) {
            places.emplace_back((*it)->getParentNode(), (*it)->getNextSibling());
            (*it)->getParentNode()->removeChild(*it);
        }
    }
    ~Detached()
    {
        for (std::size_t k = places.size(); k-- > 0;)
            places[k].first->insertBefore(nodes[nodes.size() - 1 - k], places[k].second);
    }

private:
    std::vector<DOMNode*> nodes;
    std::vector<std::pair<DOMNode*, DOMNode*>> places;
};

// The library's canonical form of the whole document (comments left out) without the nodes.
std::string libraryForm(DOMDocument* document, const std::vector<DOMNode*>& left, const Method& method)
{
    const Detached detached(left);
    static const XMLCh empty[] = {0};
    TXFMChain chain(DSIGReference::getURIBaseTXFM(document, empty, nullptr));
    auto* c14n = new TXFMC14n(document);
    chain.appendTxfm(c14n);
    setMethod(c14n, method);
    const std::string out = readAll(chain);
    chain.getLastTxfm()->deleteExpandedNameSpaces();
    return out;
}

// The document parsed as the requests parse it: namespaces, entity reference nodes kept. Null
// when it is not well-formed.
DOMDocument* parseAsRequests(XercesDOMParser& parser, const Document& doc)
{
    parser.setDoNamespaces(true);
    parser.setCreateEntityReferenceNodes(true);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(doc.text), std::strlen(doc.text), "test", false);
    parser.parse(source);
    return parser.getErrorCount() == 0 ? parser.getDocument() : nullptr;
}

}  // namespace

TEST(DocumentCanonicalizer, WritesTheLibrarysBytesForTheDocumentWithoutItsSignature)
{
    XmlSigFixture::startLibrary();
    for (const Document& doc : documents) {
        XercesDOMParser parser;
        DOMDocument* document = parseAsRequests(parser, doc);
        ASSERT_NE(document, nullptr) << doc.name;
        DOMNodeList* found =
            document->getElementsByTagNameNS(XMLChText("http://www.w3.org/2000/09/xmldsig#"), XMLChText("Signature"));
        ASSERT_EQ(found->getLength(), 1u) << doc.name;
        auto* signature = static_cast<DOMElement*>(found->item(0));
        for (const Method& method : methods) {
            std::string ours;
            DocumentCanonicalizer canonicalizer(method.method, method.prefixes ? method.prefixes : "");
            // Pieces of any size: the sink must see them in order.
            ASSERT_TRUE(canonicalizer.write(document, signature,
                                            [&](const char* bytes, std::size_t n) { ours.append(bytes, n); }));
            EXPECT_EQ(ours, libraryForm(document, {signature}, method)) << doc.name << ", " << method.name;
        }
    }
}

TEST(DocumentCanonicalizer, WritesTheLibrarysBytesForTheSubtreeOfEveryElement)
{
    XmlSigFixture::startLibrary();
    std::vector<Document> all(std::begin(documents), std::end(documents));
    all.insert(all.end(), std::begin(subtreeDocuments), std::end(subtreeDocuments));
    for (const Document& doc : all) {
        XercesDOMParser parser;
        DOMDocument* document = parseAsRequests(parser, doc);
        ASSERT_NE(document, nullptr) << doc.name;
        // Elements inside entity references too: their ancestors include the reference node.
        DOMNodeList* elements = document->getElementsByTagName(XMLChText("*"));
        for (XMLSize_t i = 0; i < elements->getLength(); ++i) {
            DOMNode* apex = elements->item(i);
            for (const Method& method : methods) {
                std::string ours;
                DocumentCanonicalizer canonicalizer(method.method, method.prefixes ? method.prefixes : "");
                ASSERT_TRUE(
                    canonicalizer.writeSubtree(apex, [&](const char* bytes, std::size_t n) { ours.append(bytes, n); }));
                EXPECT_EQ(ours, librarySubtree(document, apex, method))
                    << doc.name << ", element " << i << " <" << utf8Text(apex->getNodeName()) << ">, " << method.name;
            }
        }
    }
    // Not an element: nothing written.
    ParsedDocument parsed("<r>text</r>");
    DocumentCanonicalizer canonicalizer(DocumentCanonicalizer::Method::Inclusive);
    EXPECT_FALSE(canonicalizer.writeSubtree(parsed.document->getDocumentElement()->getFirstChild(),
                                            [](const char*, std::size_t) {}));
    EXPECT_FALSE(canonicalizer.writeSubtree(parsed.document, [](const char*, std::size_t) {}));
}

TEST(DocumentCanonicalizer, WritesTheLibrarysBytesWithoutSeveralElements)
{
    // Every other element in document order left out (some inside others already left out,
    // none inside an entity reference),
    // for the whole document and for the subtree of its root element: the library's bytes with
    // those elements taken out of the tree.
    XmlSigFixture::startLibrary();
    std::vector<Document> all(std::begin(documents), std::end(documents));
    all.insert(all.end(), std::begin(subtreeDocuments), std::end(subtreeDocuments));
    for (const Document& doc : all) {
        for (const std::size_t phase : {1, 2}) {
            XercesDOMParser parser;
            DOMDocument* document = parseAsRequests(parser, doc);
            ASSERT_NE(document, nullptr) << doc.name;
            DOMNodeList* elements = document->getElementsByTagName(XMLChText("*"));
            std::vector<DOMNode*> chosen;
            DocumentCanonicalizer::LeftOut left;
            for (XMLSize_t i = phase; i < elements->getLength(); i += 2) {
                // Entity references are read-only: what they hold stays.
                bool readOnly = false;
                for (DOMNode* up = elements->item(i)->getParentNode(); up; up = up->getParentNode())
                    readOnly = readOnly || up->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE;
                if (readOnly)
                    continue;
                chosen.push_back(elements->item(i));
                left.insert(elements->item(i));
            }
            DOMElement* root = document->getDocumentElement();
            for (const Method& method : methods) {
                std::string whole, subtree;
                DocumentCanonicalizer canonicalizer(method.method, method.prefixes ? method.prefixes : "");
                ASSERT_TRUE(canonicalizer.write(document, left,
                                                [&](const char* bytes, std::size_t n) { whole.append(bytes, n); }));
                ASSERT_TRUE(canonicalizer.writeSubtree(
                    root, left, [&](const char* bytes, std::size_t n) { subtree.append(bytes, n); }));
                const std::string libraryWhole = libraryForm(document, chosen, method);
                std::string librarySub;
                {
                    const Detached detached(chosen);
                    librarySub = librarySubtree(document, root, method);
                }
                EXPECT_EQ(whole, libraryWhole) << doc.name << ", phase " << phase << ", " << method.name;
                EXPECT_EQ(subtree, librarySub) << doc.name << ", phase " << phase << ", " << method.name;
            }
            // The root element itself left out: nothing written.
            left.insert(root);
            DocumentCanonicalizer canonicalizer(DocumentCanonicalizer::Method::Inclusive);
            EXPECT_FALSE(canonicalizer.write(document, left, [](const char*, std::size_t) {}));
            EXPECT_FALSE(canonicalizer.writeSubtree(root, left, [](const char*, std::size_t) {}));
        }
    }
}

TEST(DocumentCanonicalizer, LeavesTheLibraryARootSignatureAndLargeTextsInPieces)
{
    XmlSigFixture::startLibrary();
    XercesDOMParser parser;
    parser.setDoNamespaces(true);
    const std::string big = "<doc>" + std::string(300000, 'x') + "&amp;<ds:Signature xmlns:ds=\"urn:s\"/></doc>";
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(big.data()), big.size(), "big", false);
    parser.parse(source);
    DOMDocument* document = parser.getDocument();
    DocumentCanonicalizer canonicalizer(DocumentCanonicalizer::Method::Inclusive);
    std::string out;
    int pieces = 0;
    ASSERT_TRUE(canonicalizer.write(document, document->getDocumentElement()->getLastChild(),
                                    [&](const char* bytes, std::size_t n) {
                                        out.append(bytes, n);
                                        ++pieces;
                                    }));
    EXPECT_EQ(out, "<doc>" + std::string(300000, 'x') + "&amp;</doc>");
    EXPECT_GT(pieces, 1);
    // The root element itself left out: the library's own path decides what that means.
    EXPECT_FALSE(canonicalizer.write(document, document->getDocumentElement(), [&](const char*, std::size_t) {}));
}

TEST(DocumentCanonicalizer, EscapesAndEncodesEveryPlaceInAndAfterRunsOfPlainText)
{
    XmlSigFixture::startLibrary();
    struct Case {
        std::string name;
        std::string value;  // as written in the document
    };
    std::vector<Case> cases;
    constexpr std::size_t runLength = 20;
    for (const Special& special : specials) {
        // At every place of a run that spans three blocks, the last one included...
        for (std::size_t at = 0; at < runLength; ++at)
            cases.push_back({std::string(special.name) + " at " + std::to_string(at),
                             asciiRun(at) + special.source + asciiRun(runLength - at - 1)});
        // ... at the very end of runs of every length up to beyond two blocks...
        for (std::size_t length = 0; length <= 17; ++length)
            cases.push_back(
                {std::string(special.name) + " after " + std::to_string(length), asciiRun(length) + special.source});
        // ... and twice in a row and between every other character.
        cases.push_back(
            {std::string(special.name) + " twice at 7", asciiRun(7) + special.source + special.source + asciiRun(9)});
        std::string alternating;
        for (int i = 0; i < 12; ++i)
            alternating += std::string("x") + special.source;
        cases.push_back({std::string(special.name) + " alternating", alternating});
    }
    for (const Case& c : cases) {
        const std::string text = "<r a=\"" + c.value + "\"><t>" + c.value + "</t><left/>" + c.value + "</r>";
        XercesDOMParser parser;
        parser.setDoNamespaces(true);
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "case", false);
        parser.parse(source);
        ASSERT_EQ(parser.getErrorCount(), 0u) << c.name;
        DOMDocument* document = parser.getDocument();
        auto* left = static_cast<DOMElement*>(document->getElementsByTagName(XMLChText("left"))->item(0));
        std::string ours;
        DocumentCanonicalizer canonicalizer(DocumentCanonicalizer::Method::Inclusive);
        ASSERT_TRUE(
            canonicalizer.write(document, left, [&](const char* bytes, std::size_t n) { ours.append(bytes, n); }));
        EXPECT_EQ(ours, libraryForm(document, {left}, methods[0])) << c.name;
    }

    // The escapes themselves, which differ between text and attribute values.
    const std::string all = "&amp;&lt;&gt;&quot;&#9;&#10;&#13;'&#xE9;&#x1F600;";
    const std::string text = "<r a=\"" + asciiRun(9) + all + "\">" + asciiRun(9) + all + "<left/></r>";
    XercesDOMParser parser;
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "escapes", false);
    parser.parse(source);
    DOMDocument* document = parser.getDocument();
    std::string ours;
    DocumentCanonicalizer canonicalizer(DocumentCanonicalizer::Method::Inclusive);
    ASSERT_TRUE(canonicalizer.write(document, document->getDocumentElement()->getLastChild(),
                                    [&](const char* bytes, std::size_t n) { ours.append(bytes, n); }));
    EXPECT_EQ(ours,
              "<r a=\"ABCDEFGHI&amp;&lt;>&quot;&#x9;&#xA;&#xD;'\xC3\xA9\xF0\x9F\x98\x80\">"
              "ABCDEFGHI&amp;&lt;&gt;\"\t\n&#xD;'\xC3\xA9\xF0\x9F\x98\x80</r>");
}
