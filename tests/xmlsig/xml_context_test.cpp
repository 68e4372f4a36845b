// The XML context: naming choices, input classification, single inputs, digest types, node
// paths, parsing (errors, untrusted input, URLs) and output, and the signer certificate check.
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <iostream>
#include <memory>
#include <new>
#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "LogCapture.h"
#include "ParsedDocument.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/UntrustedXml.h"
#include "signing/BrevantaLib.h"
#include "signing/LocalInputFile.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "xmlsig/NodePath.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"

using xercesc::DOMElement;
using xercesc::XercesDOMParser;

namespace {

// Both variables are set before the fixture starts the library, so whatever it reads from the
// environment at start sees the test's values. The tests that parse or use a served file call this
// first, as Xerces has to be initialised before a parser exists.
void startLibrary()
{
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    XmlSigFixture::startLibrary();
}

// Turns the classification flags into one string, so that a table row can state the full outcome
// and an unexpected flag fails as well as a missing one. Names come in the order of the list
// below, joined by single spaces: xmlFile, onlyHashes and ownsDocument together give "xmlfile
// hashes owns". Expected strings must keep that order.
std::string flags(const XmlContext& c)
{
    std::string out;
    // Only the first entry spells out std::pair. The element type is deduced from it and the
    // braced entries after it are converted to that type.
    for (const auto& [on, name] : {std::pair{c.bytesInput, "bytes"},
                                   {c.xmlLiteral, "xml"},
                                   {c.base64Literal, "base64"},
                                   {c.nonXmlFile, "nonxml"},
                                   {c.xmlFile, "xmlfile"},
                                   {c.onlyHashes, "hashes"},
                                   {c.ownsDocument, "owns"},
                                   {c.xades, "xades"}})
        if (on)
            out += std::string(out.empty() ? "" : " ") + name;
    return out;
}

// A null element becomes "(none)", so that a step that finds nothing can be compared as text.
std::string nameOf(DOMElement* e)
{
    return e ? utf8Text(e->getTagName()) : "(none)";
}

// A tree as every link of it reads: each node's kind, names and value, its attributes (with
// their element), and its children walked forwards, each checked against its parent, its
// previous sibling, the parent's last child and the parent's list of children.
void dumpTree(const xercesc::DOMNode* node, int level, std::string& out)
{
    using xercesc::DOMNode;
    // One line for each node, indented two spaces a level. The DOM gives null for what a kind of
    // node does not have, such as the value of an element or the namespace of a text, so utf8Text
    // is handed null here as a matter of course.
    out += std::string(std::size_t(level) * 2, ' ') + std::to_string(node->getNodeType()) + " " +
           utf8Text(node->getNodeName()) + " {" + utf8Text(node->getNamespaceURI()) + "} " +
           utf8Text(node->getPrefix()) + ":" + utf8Text(node->getLocalName()) + " [" + utf8Text(node->getNodeValue()) +
           "]\n";
    // Null for anything but an element, so other kinds of node add no attribute lines.
    if (const xercesc::DOMNamedNodeMap* attributes = node->getAttributes()) {
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const xercesc::DOMAttr*>(attributes->item(i));
            // An attribute id='i1' declared as an ID prints as "@id {} [i1] id". The ELSEWHERE
            // marks show an owner or a value text linked to the wrong node. They do not contain
            // the word BROKEN, so they come to light when two dumps are compared, not in a search
            // for that word.
            out += std::string(std::size_t(level) * 2 + 1, ' ') + "@" + utf8Text(attribute->getName()) + " {" +
                   utf8Text(attribute->getNamespaceURI()) + "} [" + utf8Text(attribute->getValue()) + "]" +
                   (attribute->getSpecified() ? "" : " defaulted") + (attribute->isId() ? " id" : "") +
                   (attribute->getOwnerElement() == node ? "" : " ELSEWHERE") +
                   (attribute->getFirstChild() && attribute->getFirstChild()->getParentNode() != attribute
                        ? " VALUE ELSEWHERE"
                        : "") +
                   "\n";
        }
    }
    // Starts as null because the first child must have no previous sibling. It trails the walk by
    // one node, and after the loop it holds the last child reached.
    const DOMNode* previous = nullptr;
    XMLSize_t count = 0;
    for (const DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling(), ++count) {
        // Checks the same position through three links: up to the parent, back to the sibling
        // before, and by index in the child list. The walk itself follows only the forward links,
        // so a wrong link of another kind would not show without this.
        if (child->getParentNode() != node || child->getPreviousSibling() != previous ||
            node->getChildNodes()->item(count) != child)
            out += "BROKEN LINKS at " + utf8Text(child->getNodeName()) + "\n";
        dumpTree(child, level + 1, out);
        previous = child;
    }
    // The end is compared with what the walk reached. A node without children passes too: its last
    // child and previous are both null, and its list has length 0 like count.
    if (node->getLastChild() != previous || node->getChildNodes()->getLength() != count)
        out += "BROKEN END of " + utf8Text(node->getNodeName()) + "\n";
}

// Starts the recursive form at level 0. Given a document node, it covers comments and the document
// type beside the document element as well.
std::string dumpTree(const xercesc::DOMNode* node)
{
    std::string out;
    dumpTree(node, 0, out);
    return out;
}

// The same changes made to a tree through the library's own calls, which rely on its links: the
// last child of the document element removed, a text put before its first child, an element
// appended to its first child element, the document normalised.
void changeTree(xercesc::DOMDocument* document)
{
    // The order matters: each call works on the links the one before it has just rewritten, so a
    // link that is wrong but not visible in a dump can still lead the two trees apart.
    DOMElement* root = document->getDocumentElement();
    if (xercesc::DOMNode* last = root->getLastChild())
        root->removeChild(last);
    // The first child is read after the removal. Should the root have become empty, it is null and
    // insertBefore appends the text instead.
    root->insertBefore(document->createTextNode(XMLChText("first").get()), root->getFirstChild());
    xercesc::DOMNode* inner = root->getFirstChild();
    // The first child is now the text just inserted, so at least one step is taken before an
    // element can be found. With no element child the loop ends on null and nothing is appended.
    while (inner && inner->getNodeType() != xercesc::DOMNode::ELEMENT_NODE)
        inner = inner->getNextSibling();
    if (inner)
        inner->appendChild(document->createElementNS(XMLChText("urn:added").get(), XMLChText("added").get()));
    // Normalising joins adjacent texts. In the document that begins with two blanks inside r, the
    // inserted "first" stands right before that blank text, so there is a pair to join.
    document->normalizeDocument();
}

}  // namespace

TEST(XmlContext, IdAttributeNameAndPrefixFollowTheRequest)
{
    struct Case {
        const char* what;
        std::string idName;
        std::set<int> options;
        std::string id;
        std::string prefix;
    };
    // An empty idName stands for a request that names no attribute. The rows fix the precedence: a
    // name in the request, then the option for the small form, then "Id". The prefix depends on
    // its own option alone.
    const Case cases[] = {
        {"default", "", {}, "Id", "ds"},
        {"option 34", "", {VAXEL_OPTION_SMALL_ID}, "id", "ds"},
        {"request name wins over 34", "wsu:Id", {VAXEL_OPTION_SMALL_ID}, "wsu:Id", "ds"},
        {"option 26", "", {VAXEL_OPTION_EXCLUDE_DS_PREFIX}, "Id", ""},
    };
    for (const Case& c : cases) {
        XmlRequest request;
        request.IdAttributeName = c.idName;
        request.options = c.options;
        XmlContext context(request);
        EXPECT_EQ(context.idAttributeName, c.id) << c.what;
        EXPECT_EQ(context.dsPrefix, c.prefix) << c.what;
        // Compares addresses, not contents: the context has to refer to the caller's request. The
        // classification test further down relies on this when it looks for an option added to its
        // own object.
        EXPECT_EQ(&context.request, &request);
        EXPECT_TRUE(context.timestampRequest.TSAServer.empty());
    }
    // A context made from a time-stamp request reads the same two options from it. Its signing
    // request is then another one without files, just as a context made from a signing request has
    // a time-stamp request without a server.
    TimestampRequest stamp;
    stamp.options = {VAXEL_OPTION_SMALL_ID, VAXEL_OPTION_EXCLUDE_DS_PREFIX};
    XmlContext context(stamp);
    EXPECT_EQ(context.idAttributeName, "id");
    EXPECT_EQ(context.dsPrefix, "");
    EXPECT_EQ(&context.timestampRequest, &stamp);
    EXPECT_TRUE(context.request.files.empty());
}

TEST(XmlContext, ClassifiesInputs)
{
    struct Case {
        const char* what;
        int contentType;
        std::vector<std::string> bytes;
        std::vector<std::string> files;
        std::set<int> options;
        std::vector<std::string> nodePaths;
        std::string expected;
    };
    // The rows with contentType 1 are bytes requests, those with 0 files requests. A prefix counts
    // only for bytes: "XML:<a/>" as a file name is just an XML file. Files go by extension in any
    // case unless an option decides, and binary wins when both options are set. A detached request
    // owns its document only without a node path, while enveloping and hash-only requests for
    // d.xml own it even with one.
    const Case cases[] = {
        {"XML literal, any case", 1, {"xMl:<a/>"}, {}, {SIG_TYPE_ENVELOPED}, {}, "bytes xml"},
        {"Base64 literal owns", 1, {"base64:SGk="}, {}, {SIG_TYPE_ENVELOPING}, {}, "bytes base64 owns"},
        {"plain bytes", 1, {"<a/>"}, {}, {SIG_TYPE_ENVELOPED}, {}, "bytes"},
        {"no bytes", 1, {}, {}, {}, {}, "bytes"},
        {"bytes ignore files", 1, {"<a/>"}, {"x.pdf"}, {}, {}, "bytes"},
        {"XML file", 0, {}, {"doc.XML"}, {SIG_TYPE_ENVELOPED}, {}, "xmlfile"},
        {"XML: file name", 0, {}, {"XML:<a/>"}, {}, {}, "xmlfile"},
        {"PDF file is binary", 0, {}, {"doc.pdf"}, {SIG_TYPE_DETACHED}, {"X;"}, "nonxml owns"},
        {"option 53 parses it", 0, {}, {"doc.pdf"}, {VAXEL_FILES_AS_XML}, {}, "xmlfile"},
        {"option 52 beats .xml", 0, {}, {"doc.xml"}, {VAXEL_FILES_AS_BINARY}, {}, "nonxml owns"},
        {"52 wins over 53", 0, {}, {"doc.xml"}, {VAXEL_FILES_AS_BINARY, VAXEL_FILES_AS_XML}, {}, "nonxml owns"},
        {"files request without files", 0, {}, {}, {}, {}, "xmlfile"},
        {"detached without node path owns", 0, {}, {"d.xml"}, {SIG_TYPE_DETACHED}, {}, "xmlfile owns"},
        {"detached with node path", 0, {}, {"d.xml"}, {SIG_TYPE_DETACHED}, {"0;X;"}, "xmlfile"},
        {"enveloping owns", 0, {}, {"d.xml"}, {SIG_TYPE_ENVELOPING}, {"X;"}, "xmlfile owns"},
        {"hash only owns", 0, {}, {"d.xml"}, {VAXEL_OPTION_ONLY_HASH_VALUES}, {"X;"}, "xmlfile hashes owns"},
        {"XAdES 42", 0, {}, {"d.xml"}, {VAXEL_OPTION_XADES_ESLOG}, {}, "xmlfile xades"},
        {"XAdES 50", 0, {}, {"d.xml"}, {VAXEL_OPTION_XADESV2_BES}, {}, "xmlfile xades"},
    };
    for (const Case& c : cases) {
        XmlRequest request;
        request.contentType = c.contentType;
        request.bytes = c.bytes;
        request.files = c.files;
        request.options = c.options;
        request.xmlNodePaths = c.nodePaths;
        XmlContext context(request);
        // The result is 1 in every row, also for a bytes request without bytes and a files request
        // without files. Missing input is not reported here; selectSingleInput has codes for it.
        EXPECT_EQ(context.classifyInput(), 1);
        EXPECT_EQ(flags(context), c.expected) << c.what;
    }
}

// Classification may write to the request: the plain form adds the certificate option to the
// context's request, which is the caller's own object. A caller that reads its options afterwards
// sees the addition.
TEST(XmlContext, XadesBesAddsTheCertificateOptionOnlyToItsOwnRequest)
{
    for (const int option : {VAXEL_OPTION_XADES_BES, VAXEL_OPTION_XADESV2_BES, VAXEL_OPTION_XADES_ESLOG}) {
        XmlRequest request;
        request.files = {"d.xml"};
        request.options = {option};
        XmlContext context(request);
        context.classifyInput();
        // Looks at the local request, not at the context. The option must have been added for the
        // two BES options and must be absent for the ESLOG one, although that one sets the xades
        // flag as well.
        EXPECT_EQ(request.hasOption(VAXEL_OPTION_INCLUDE_CERT), option != VAXEL_OPTION_XADES_ESLOG) << option;
    }
    // The given-request form (time stamps) changes neither the request nor ownsDocument.
    TimestampRequest stamp;
    stamp.contentType = ApiRequest::Bytes;
    stamp.bytes = {"BASE64:AAAA"};
    stamp.options = {VAXEL_OPTION_XADES_BES, SIG_TYPE_ENVELOPING};
    XmlContext context(stamp);
    // The same kind of input, a Base64 literal with the enveloping option, gives "owns" in the
    // table of the test above. Here the flag has to stay off, while the kind of input and xades
    // are still set.
    context.classifyInput(stamp);
    EXPECT_EQ(flags(context), "bytes base64 xades");
    EXPECT_FALSE(stamp.hasOption(VAXEL_OPTION_INCLUDE_CERT));
}

TEST(XmlContext, SingleInputCodesCarryNoMessageAndNoLogLine)
{
    struct Case {
        const char* what;
        int contentType;
        std::vector<std::string> bytes;
        std::vector<std::string> files;
        int code;
        std::string input;
    };
    // The two kinds differ in how they treat a surplus: of several byte strings the first is
    // taken, but two files are refused with the same code as none. The list that does not belong
    // to the content type is left out of account, as the "ignored" row shows.
    const Case cases[] = {
        {"bytes without bytes", 1, {}, {"a.xml"}, -99, ""},
        {"first bytes", 1, {"XML:<a/>", "XML:<b/>"}, {}, 1, "XML:<a/>"},
        {"no file", 0, {}, {}, -102, ""},
        {"two files", 0, {}, {"a.xml", "b.xml"}, -102, ""},
        {"one file", 0, {"ignored"}, {"a.xml"}, 1, "a.xml"},
    };
    // The capture has to exist before the first call, or lines written by the calls would be
    // missed.
    LogCapture log;
    for (const Case& c : cases) {
        XmlRequest request;
        request.contentType = c.contentType;
        request.bytes = c.bytes;
        request.files = c.files;
        SigningResult result;
        std::string input;
        // The return value and the code must agree: true exactly with code 1. On a refusal the
        // input string stays empty, so a caller cannot take up a leftover name.
        EXPECT_EQ(XmlContext::selectSingleInput(request, result, input), c.code == 1) << c.what;
        EXPECT_EQ(result.error, c.code) << c.what;
        EXPECT_EQ(result.errorMessage, "") << c.what;
        EXPECT_EQ(input, c.input) << c.what;
    }
    // Only lines that contain this word count as failures; other output caught in the meantime
    // does not fail the test.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("Brevanta"), std::string::npos) << line;
}

TEST(XmlContext, LowestDigestOptionWins)
{
    // With several options set the smallest digest wins, whatever else is in the set: 384 with 512
    // gives 5, and adding 256 gives 4. Without any of them the type is 1.
    const std::pair<std::set<int>, int> cases[] = {
        {{}, 1},
        {{VAXEL_OPTION_SHA512}, 6},
        {{VAXEL_OPTION_SHA384, VAXEL_OPTION_SHA512}, 5},
        {{VAXEL_OPTION_SHA256, VAXEL_OPTION_SHA512}, 4},
        {{VAXEL_OPTION_SHA256, VAXEL_OPTION_SHA384, VAXEL_OPTION_SHA512}, 4},
    };
    for (const auto& [options, type] : cases) {
        ApiRequest request;
        request.options = options;
        EXPECT_EQ(digestTypeForRequest(request), type);
    }
}

TEST(NodePath, WalksElementsOnlyWithAtoiStepsAndRestartsAfterX)
{
    startLibrary();
    // Entity references are expanded: e1 and e2 count as children of r.
    const std::string document =
        "XML:<!DOCTYPE r [<!ENTITY e '<e1/><e2/>'>]>"
        "<r><a><a1/>text<a2/></a><!-- c --><b>text<b1/><b2><b21/></b2></b>&e;<?pi x?><z/></r>";
    XmlRequest request;
    XmlContext context(request);
    BoundedDomParser parser;
    SigningResult result;
    ASSERT_TRUE(context.parseXML(parser, document, ApiRequest::Bytes, result)) << result.errorMessage;
    // The document still belongs to the parser, so root and the elements handed to the visitor
    // below may be used only while parser lives.
    DOMElement* root = parser.getDocument()->getDocumentElement();

    struct Case {
        std::string path;
        bool ok;
        std::string selected;
    };
    // The element children of r are a, b, e1, e2 and z, at 0 to 4; the comment, the instruction
    // and texts take no index. "1;1;0;X;" therefore goes to b, then b2, then b21. "abc" reads as 0
    // and gives a. An X without a closing semicolon is no step, so "X" selects nothing and still
    // succeeds.
    const Case cases[] = {
        {"X;", true, "r"},         {"1;0;X;", true, "b1"},     {"1;1;0;X;", true, "b21"}, {"2;X;", true, "e1"},
        {"3;X;", true, "e2"},      {"4;X;", true, "z"},        {"abc;X;", true, "a"},     {"0;1;X;", true, "a2"},
        {"0;X;1;X;", true, "a b"}, {"1;0;X;junk", true, "b1"}, {"X", true, ""},           {"", true, ""},
        {"5;X;", false, ""},       {"0;0;0;X;", false, ""},    {"0;X;9;X;", false, "a"},
    };
    for (const Case& c : cases) {
        std::string selected;
        // The visitor returns true throughout, so a false from walk can only come from a step that
        // finds no element. Elements visited before such a step stay visited: "0;X;9;X;" fails,
        // yet a has already been handed over.
        const bool ok = NodePath(c.path).walk(root, [&](DOMElement* e) {
            selected += (selected.empty() ? "" : " ") + nameOf(e);
            return true;
        });
        EXPECT_EQ(ok, c.ok) << c.path;
        EXPECT_EQ(selected, c.selected) << c.path;
    }
    // A piece without a closing semicolon is dropped when the path is split, which is why the junk
    // has no effect in the walk above.
    EXPECT_EQ(NodePath("1;0;X;junk").steps(), (std::vector<std::string>{"1", "0", "X"}));
    // An index past the last element child gives null, not an exception.
    EXPECT_EQ(nameOf(NodePath::elementChild(root, 9)), "(none)");
}

TEST(XmlContext, ParsesInputsAndReportsParseErrors)
{
    startLibrary();
    const QString dir = TestEnv::makeDir("parse");
    const QString good = TestEnv::writeFile(dir + "/good.xml", "<?xml version='1.0'?><a>file</a>");
    const QString bad = TestEnv::writeFile(dir + "/bad.xml", "<a>\n<b></a>");
    struct Case {
        const char* what;
        std::string input;
        int contentType;
        int code;
        std::string messageStart;
    };
    // An upper-case XML: marks a literal even in a files request and is removed before parsing. In
    // "<a><b></a>" the wrong end name starts after 8 characters, hence column 9; with the prefix
    // still counted it would be 13. The lower-case prefix is not removed, so it stands as text
    // before the first element and the parse fails, although classifyInput accepts it in any case.
    const Case cases[] = {
        {"XML: literal", "XML:<a>hi</a>", 1, 1, ""},
        {"XML: literal, files request", "XML:<a>hi</a>", 0, 1, ""},
        {"bytes without prefix", "<a>hi</a>", 1, 1, ""},
        {"lower-case prefix is parsed with the text", "xml:<a>hi</a>", 1, -7,
         "Error at file Brevanta\r\nline 1\r\ncolumn "},
        {"unclosed element in memory", "XML:<a><b></a>", 1, -7,
         "Error at file Brevanta\r\nline 1\r\ncolumn 9\r\nMessage: expected end of tag 'b'"},
        {"file", good.toStdString(), 0, 1, ""},
        {"bad file names it", bad.toStdString(), 0, -7, "Error at file " + bad.toStdString() + "\r\nline 2\r\n"},
        {"missing file", (dir + "/none.xml").toStdString(), 0, -7, ""},
    };
    for (const Case& c : cases) {
        XmlRequest request;
        XmlContext context(request);
        // A new parser for each row, so that no document or error of one row can reach the next.
        BoundedDomParser parser;
        SigningResult result;
        const bool ok = context.parseXML(parser, c.input, c.contentType, result);
        EXPECT_EQ(ok, c.code == 1) << c.what;
        EXPECT_EQ(result.error, c.code) << c.what << ": " << result.errorMessage;
        // Compares only as many characters as the row gives. The missing file gives none, so for
        // that row the code alone is checked and the text of the message is left open.
        EXPECT_EQ(result.errorMessage.compare(0, c.messageStart.size(), c.messageStart), 0)
            << c.what << ": " << result.errorMessage;
        // Parse errors share one layout: file, line, column, then the message, ended by two CRLF
        // pairs. The missing file is left out because its row makes no statement about the
        // message.
        if (c.code == -7 && !c.messageStart.empty()) {
            EXPECT_NE(result.errorMessage.find("\r\nMessage: "), std::string::npos) << c.what;
            EXPECT_EQ(result.errorMessage.substr(result.errorMessage.size() - 4), "\r\n\r\n") << c.what;
        }
        if (ok) {
            EXPECT_NE(parser.getDocument()->getDocumentElement(), nullptr) << c.what;
        }
    }
}

// Outside XML may neither read local files through external entities nor blow up through
// nested entities: both fail as parse errors, and nothing of the file is read.
TEST(XmlContext, TheBoundedParserBuildsTheTreeTheLibraryBuilds)
{
    startLibrary();
    // Elements, texts and attribute values are linked by the bounded parser itself; the other
    // nodes, and the elements of a document type's attribute lists, by the library, beside them.
    const std::string documents[] = {
        "<r xmlns='urn:d' xmlns:p='urn:p'><p:a p:x='1' y='2&amp;3'>text &lt; more<b/>tail</p:a>\n  <c/><p:d>"
        "<e xmlns=''>inner</e></p:d>\n</r>",
        "<r><!-- c --><a>x<![CDATA[<y>]]>z</a><?pi data?>text<b><!--only--></b><c>t<!--c-->u</c></r>",
        "<!DOCTYPE r [<!ENTITY e '<e1>in</e1>text'><!ATTLIST a id ID #IMPLIED def CDATA 'dflt'>]>"
        "<r>&e;<a id='i1'>x<b>&e;</b></a><a>&e;y</a>&e;</r>",
        "<r a='1' b='2' c=''>  <x>\r\n</x>&#x41;&#66;<y z='&#x3c;'/>end</r>",
    };
    for (const std::string& text : documents) {
        // The reference tree: the same text without the XML: prefix, read by the helper. It has to
        // exist before its dump can serve as the expected value.
        ParsedDocument byLibrary(text);
        ASSERT_NE(byLibrary.document, nullptr) << text;
        XmlRequest request;
        XmlContext context(request);
        BoundedDomParser parser;
        SigningResult result;
        ASSERT_TRUE(context.parseXML(parser, "XML:" + text, ApiRequest::Bytes, result)) << result.errorMessage;
        xercesc::DOMDocument* bounded = parser.getDocument();
        const std::string expected = dumpTree(byLibrary.document);
        // The reference is checked for broken links first. As the other dump must equal it, this
        // one check covers both trees.
        EXPECT_EQ(expected.find("BROKEN"), std::string::npos) << expected;
        EXPECT_EQ(dumpTree(bounded), expected) << text;
        // Two trees may print the same and still behave differently when edited. Both get
        // identical edits and are compared again; the string in expected describes the state
        // before the edits and is of no use from here on.
        changeTree(byLibrary.document);
        changeTree(bounded);
        EXPECT_EQ(dumpTree(bounded), dumpTree(byLibrary.document)) << text;
    }
}

TEST(XmlContext, UntrustedInputLoadsNoExternalEntitiesAndBoundsExpansion)
{
    startLibrary();
    const QString dir = TestEnv::makeDir("xxe");
    const QString secret = TestEnv::writeFile(dir + "/secret.txt", "TOP-SECRET-VALUE");
    const QString secretUrl = QUrl::fromLocalFile(secret).toString();
    // Builds seven entities, each from l1 on made of ten references to the one before. One &l6;
    // would take 1 + 10 + ... + 1,000,000 = 1,111,111 expansions and give 3,000,000 characters
    // from a document of a few hundred bytes.
    std::string laughs = "XML:<!DOCTYPE r [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 6; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><r>&l6;</r>";
    const QString xxeFile = TestEnv::writeFile(
        dir + "/xxe.xml", ("<!DOCTYPE r [<!ENTITY x SYSTEM '" + secretUrl + "'>]><r>&x;</r>").toUtf8());
    struct Case {
        const char* what;
        std::string input;
        int contentType;
        std::string messagePart;
    };
    // The general entity fails when it would be opened, from memory and from a file alike. The
    // parameter entity is refused for being declared at all, so its message is a different one.
    const Case cases[] = {
        {"external entity in memory",
         "XML:<!DOCTYPE r [<!ENTITY x SYSTEM '" + secretUrl.toStdString() + "'>]><r>&x;</r>", 1,
         "unable to open external entity"},
        {"external entity in a file", xxeFile.toStdString(), 0, "unable to open external entity"},
        {"external parameter entity",
         "XML:<!DOCTYPE r [<!ENTITY % p SYSTEM '" + secretUrl.toStdString() + "'> %p;]><r/>", 1,
         "declares a parameter entity"},
        {"nested entity expansion", laughs, 1, "entity expansions"},
    };
    for (const Case& c : cases) {
        XmlRequest request;
        XmlContext context(request);
        BoundedDomParser parser;
        SigningResult result;
        EXPECT_FALSE(context.parseXML(parser, c.input, c.contentType, result)) << c.what;
        EXPECT_EQ(result.error, -7) << c.what;
        EXPECT_NE(result.errorMessage.find(c.messagePart), std::string::npos) << c.what << ": " << result.errorMessage;
        // A failed parse can leave no document or only a part of one, so both the document and its
        // root are tested for null. Whatever text was built must hold nothing of the secret file,
        // even though the parse was refused.
        const auto* doc = parser.getDocument();
        const std::string text =
            doc && doc->getDocumentElement() ? utf8Text(doc->getDocumentElement()->getTextContent()) : std::string();
        EXPECT_EQ(text.find("TOP-SECRET"), std::string::npos) << c.what;
        if (std::string(c.what) == "external entity in a file")
            std::cout << "external entity: error " << result.error << "\n" << result.errorMessage << std::endl;
    }
    // An internal subset with internal entities still parses.
    XmlRequest request;
    XmlContext context(request);
    BoundedDomParser parser;
    SigningResult result;
    ASSERT_TRUE(context.parseXML(parser, "XML:<!DOCTYPE r [<!ENTITY i 'inner'>]><r>&i;</r>", 1, result));
    EXPECT_EQ(utf8Text(parser.getDocument()->getDocumentElement()->getTextContent()), "inner");
}

// References to one entity, none nested, expand no more than a bounded number of characters
// together, in text and in attribute values alike: the count of expansions alone would let a
// document of a megabyte grow to gigabytes. Many references to short entities, as signed
// documents make them, still parse. Attribute defaults are bounded alike: one that names an
// entity is refused (it would be expanded uncounted while the document type is read), and the
// characters their copies add to the elements stay below the same bound.
TEST(XmlContext, UntrustedInputBoundsTheCharactersEntitiesExpandTo)
{
    startLibrary();
    // The sizes are picked so that the division below has no remainder: 4,194,304 characters over
    // 65,536 for each entity gives exactly 64 references, and 65 is the smallest number that must
    // be refused.
    const std::size_t entityLength = 64 * 1024;
    const std::size_t allowed = BoundedDomParser::expandedCharacterLimit / entityLength;
    // The document holds one long entity and a given number of references to it, in text or in the
    // attribute a. No entity refers to another, so only the total length can be at issue.
    const auto flat = [&](std::size_t references, bool inAttribute) {
        std::string refs;
        for (std::size_t i = 0; i < references; ++i)
            refs += "&e;";
        const std::string body = inAttribute ? "<r a='" + refs + "'/>" : "<r>" + refs + "</r>";
        return "XML:<!DOCTYPE r [<!ENTITY e '" + std::string(entityLength, 'x') + "'>]>" + body;
    };
    // 8,000 references, half of them in attributes, to a name of 34 characters. The text of r
    // comes to 4000 * 34 = 136,000 characters; the attributes are called b, so the length check
    // below looks at the text.
    std::string shortNames = "XML:<!DOCTYPE r [<!ENTITY dsig 'http://www.w3.org/2000/09/xmldsig#'>]><r>";
    for (int i = 0; i < 4000; ++i)
        shortNames += "<a b='&dsig;'>&dsig;</a>";
    shortNames += "</r>";
    // The document element and `copies` children of its own get attribute a's default.
    const auto defaults = [&](const std::string& declarations, const std::string& value, std::size_t copies) {
        // Declares the default for r as well as for e, so the document element takes a copy too.
        // With 63 children that makes 64 copies of 65,536 characters, exactly the bound; the row
        // with 64 children is one copy over it.
        std::string xml = "XML:<!DOCTYPE r [" + declarations + "<!ATTLIST r a CDATA '" + value +
                          "'><!ATTLIST e a CDATA '" + value + "'>]><r>";
        for (std::size_t i = 0; i < copies; ++i)
            xml += "<e/>";
        return xml + "</r>";
    };
    // l1 to l3 each hold the one before twice, so &l3; would come to only 8 characters. The row is
    // refused all the same: any entity in a default is enough, however little it would expand to.
    std::string nestedInDefault;
    for (int i = 1; i < 4; ++i)
        nestedInDefault +=
            "<!ENTITY l" + std::to_string(i) + " '&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";'>";
    const std::string longDefault(entityLength, 'y');
    // Each of `copies` elements e gets `count` empty attributes from defaults.
    const auto emptyDefaults = [](std::size_t count, std::size_t copies) {
        // The defaults are empty on purpose. They add no characters, so a refusal can only come
        // from the number of attributes.
        std::string xml = "XML:<!DOCTYPE r [<!ATTLIST e";
        for (std::size_t i = 0; i < count; ++i)
            xml += " a" + std::to_string(i) + " CDATA ''";
        xml += ">]><r>";
        for (std::size_t i = 0; i < copies; ++i)
            xml += "<e/>";
        return xml + "</r>";
    };
    // With 32,768 attributes allowed and 64 for each element, the count comes to 32,768 / 64 - 1 =
    // 511 elements: 511 * 64 plus the 64 of the document type is exactly the limit.
    const std::size_t defaultsPerElement = 64;
    // The document type's own copy of the defaults counts too.
    const std::size_t elementsWithinTheBound = BoundedDomParser::defaultedAttributeLimit / defaultsPerElement - 1;
    // `lists` attribute lists more for e after its defaults, each without one.
    const auto repeatedLists = [&](std::size_t count, std::size_t lists) {
        // No element e is written, so what is counted comes from the document type alone. Each
        // further list for e counts that type's defaults again: with 256 defaults, 127 lists give
        // 127 * 256 + 256 = 32,768, which passes, and 128 lists do not.
        std::string xml = emptyDefaults(count, 0);
        std::string more;
        for (std::size_t i = 0; i < lists; ++i)
            more += "<!ATTLIST e b" + std::to_string(i) + " CDATA #IMPLIED>";
        // The first "]>" is the end of the internal subset, so the further lists land after the
        // one with the defaults. Before it they would have nothing to copy.
        return xml.insert(xml.find("]>"), more);
    };
    const std::size_t typeLimit = BoundedDomParser::defaultsPerElementTypeLimit;
    // The messages hold the limits as plain numbers, while the inputs are computed from the
    // parser's constants. Whoever changes a limit has to change these texts too.
    const char* const tooMany =
        "The document's entities would expand to more than 4194304 characters: its longest "
        "entity has 65536, so no more than 64 entity expansions are allowed";
    const char* const entityInDefault = "An attribute default value in the document type refers to an entity";
    const char* const tooManyDefaults = "The document's attribute defaults would add more than 4194304 characters";
    const char* const tooManyDefaultedAttributes =
        "The document's attribute defaults would add more than 32768 attributes to its elements";
    const char* const tooManyDefaultsOfAType =
        "An element type in the document type has more than 256 attribute defaults";
    const char* const parameterEntity =
        "The document type declares a parameter entity; documents from outside may not use parameter entities";
    struct Case {
        const char* what;
        std::string input;
        const char* refusal;         // a part of the message, or none when the document parses
        std::size_t expandedLength;  // of the document element's attribute or else its text
    };
    // Most rows come in pairs, the largest input that passes and the smallest that fails, so that
    // an error of one in the counting shows. In the last row the default is x&y<z after its
    // references are resolved, 5 characters; character references and predefined entities are thus
    // allowed in a default.
    const Case cases[] = {
        {"flat references in text, one too many", flat(allowed + 1, false), tooMany, 0},
        {"flat references in an attribute, one too many", flat(allowed + 1, true), tooMany, 0},
        {"flat references in text up to the bound", flat(allowed, false), nullptr, allowed * entityLength},
        {"flat references in an attribute up to the bound", flat(allowed, true), nullptr, allowed * entityLength},
        {"many short entities", shortNames, nullptr, 4000 * 34},
        {"nested references in an attribute default", defaults("<!ENTITY l0 'x'>" + nestedInDefault, "&l3;", 0),
         entityInDefault, 0},
        {"flat references in an attribute default", defaults("<!ENTITY e 'x'>", "&e;&e;", 0), entityInDefault, 0},
        {"a default copied onto elements beyond the bound", defaults("", longDefault, allowed), tooManyDefaults, 0},
        {"a default copied onto elements up to the bound", defaults("", longDefault, allowed - 1), nullptr,
         entityLength},
        {"empty defaults adding attributes beyond the bound",
         emptyDefaults(defaultsPerElement, elementsWithinTheBound + 1), tooManyDefaultedAttributes, 0},
        {"empty defaults adding attributes up to the bound", emptyDefaults(defaultsPerElement, elementsWithinTheBound),
         nullptr, 0},
        {"an element type with more defaults than allowed", emptyDefaults(typeLimit + 1, 0), tooManyDefaultsOfAType, 0},
        {"an element type with as many defaults as allowed", emptyDefaults(typeLimit, 0), nullptr, 0},
        {"attribute lists that copy an element type's defaults beyond the bound",
         repeatedLists(typeLimit, BoundedDomParser::defaultedAttributeLimit / typeLimit), tooManyDefaultedAttributes,
         0},
        {"attribute lists that copy an element type's defaults up to the bound",
         repeatedLists(typeLimit, BoundedDomParser::defaultedAttributeLimit / typeLimit - 1), nullptr, 0},
        {"a parameter entity", "XML:<!DOCTYPE r [<!ENTITY % p 'x'>]><r/>", parameterEntity, 0},
        {"a parameter entity that declares a general one",
         "XML:<!DOCTYPE r [<!ENTITY % p '&#60;!ENTITY e \"x\">'>%p;]><r>&e;</r>", parameterEntity, 0},
        {"short entities beside an Id attribute list and a default of character references",
         "XML:<!DOCTYPE r [<!ENTITY dsig 'http://www.w3.org/2000/09/xmldsig#'><!ATTLIST r Id ID #IMPLIED a CDATA "
         "'x&amp;y&#60;z'>]><r Id='i'>&dsig;</r>",
         nullptr, 5},
    };
    for (const Case& c : cases) {
        XmlRequest request;
        XmlContext context(request);
        BoundedDomParser parser;
        SigningResult result;
        EXPECT_EQ(context.parseXML(parser, c.input, ApiRequest::Bytes, result), c.refusal == nullptr) << c.what;
        if (c.refusal) {
            EXPECT_EQ(result.error, -7) << c.what;
            EXPECT_NE(result.errorMessage.find(c.refusal), std::string::npos) << c.what << ": " << result.errorMessage;
            // A refused input has no tree to measure.
            continue;
        }
        const DOMElement* root = parser.getDocument()->getDocumentElement();
        const XMLCh* attribute = root->getAttribute(XMLChText("a"));
        // getAttribute gives an empty string, not null, for a missing attribute, so the first
        // character may be read. The text is measured when a is missing or empty; the rows with
        // empty defaults have neither and expect 0.
        const std::size_t length = xercesc::XMLString::stringLen(*attribute ? attribute : root->getTextContent());
        EXPECT_EQ(length, c.expandedLength) << c.what;
    }
}

// Elements nest no deeper than the bound, however they are written (an empty innermost element
// is a level too; siblings are none), nor stand deeper than the bound on average beyond what one
// path to the deepest level takes; content that will stand below other elements counts them.
TEST(XmlContext, UntrustedInputNestsNoDeeperThanTheBounds)
{
    startLibrary();
    // The siblings stand beside the innermost element, at its depth. nested(3, true, 2) gives
    // <e><e><e/><s/><s/></e></e>, three levels deep. One level with siblings would make several
    // document elements, so siblings are asked for only with more levels.
    const auto nested = [](std::size_t levels, bool emptyInnermost, std::size_t siblings) {
        std::string xml = "XML:";
        for (std::size_t i = 1; i < levels; ++i)
            xml += "<e>";
        xml += emptyInnermost ? "<e/>" : "<e></e>";
        for (std::size_t i = 0; i < siblings; ++i)
            xml += "<s/>";
        for (std::size_t i = 1; i < levels; ++i)
            xml += "</e>";
        return xml;
    };
    const std::size_t bound = BoundedDomParser::elementDepthLimit;
    const std::string tooDeep = "its elements nest more than 4096 levels deep";
    const std::string deepOnAverage = "its elements stand more than 64 levels deep on average";
    // As many siblings of the innermost element of a path `level` deep as the bound on the sum of
    // depths lets through.
    const std::size_t level = 999;
    // Solves for the siblings n at which the sum of depths, level * (level + 1) / 2 + n * level,
    // still stays within the allowance plus 64 for each of the level + n elements. For 999 levels
    // the path sums to 499,500 and each sibling uses 999 - 64 = 935 of what is left. Division
    // rounds down, so one more sibling is over. The terms are unsigned, hence the addition before
    // the subtraction.
    const std::size_t atTheAverage =
        (BoundedDomParser::depthAllowance + BoundedDomParser::averageDepthLimit * level - level * (level + 1) / 2) /
        (level - BoundedDomParser::averageDepthLimit);
    // refusal points at the strings above, null meaning that the document parses. 200,000 siblings
    // at depth 64 pass because none is deeper than the average allows. Levels above count in full:
    // 4086 above and 10 inside make 4096 and pass, 11 do not, and with twice the bound above even
    // a single element is refused.
    const struct {
        std::size_t levelsAbove;
        std::string input;
        const std::string* refusal;
    } cases[] = {
        {0, nested(bound, false, 0), nullptr},
        {0, nested(bound, true, 0), nullptr},
        {0, nested(bound + 1, false, 0), &tooDeep},
        {0, nested(bound + 1, true, 0), &tooDeep},
        {0, nested(150000, true, 0), &tooDeep},
        {0, nested(level, true, atTheAverage), nullptr},
        {0, nested(level, true, atTheAverage + 1), &deepOnAverage},
        {0, nested(64, true, 200000), nullptr},
        {bound - 10, nested(10, true, 0), nullptr},
        {bound - 10, nested(11, true, 0), &tooDeep},
        {bound * 2, nested(1, true, 0), &tooDeep},
    };
    for (const auto& c : cases) {
        // Shows the size of the input instead of the input, which runs to hundreds of thousands of
        // characters in some rows.
        SCOPED_TRACE(std::to_string(c.levelsAbove) + " " + std::to_string(c.input.size()));
        XmlRequest request;
        XmlContext context(request);
        BoundedDomParser parser;
        // Has to be set before the parse, as the depth of the first element already builds on it.
        parser.setLevelsAbove(c.levelsAbove);
        SigningResult result;
        EXPECT_EQ(context.parseXML(parser, c.input, ApiRequest::Bytes, result), c.refusal == nullptr)
            << result.errorMessage;
        if (c.refusal) {
            EXPECT_EQ(result.error, -7);
            EXPECT_NE(result.errorMessage.find("The document was refused: " + *c.refusal), std::string::npos)
                << result.errorMessage;
            // The parser keeps the bare reason, which must be exactly this text; the message in
            // the result need only contain it.
            EXPECT_EQ(parser.refused(), "The document was refused: " + *c.refusal);
        }
    }
}

namespace {

// Memory for a parser that runs out once given a budget: as Xerces's own manager does
// (OutOfMemoryException) or as operator new does (std::bad_alloc).
class RunningOutMemory : public xercesc::MemoryManager {
public:
    explicit RunningOutMemory(bool asXerces) : asXerces(asXerces) {}
    // The budget counts from this call on. What was allocated before, such as the parser's own
    // set-up, is not charged.
    void limit(std::size_t bytes)
    {
        budget = bytes;
        limited = true;
    }
    void unlimit() { limited = false; }

    // Exceptions get their memory from Xerces's global manager, so that reporting the shortage
    // does not run into the shortage itself.
    xercesc::MemoryManager* getExceptionMemoryManager() override { return xercesc::XMLPlatformUtils::fgMemoryManager; }
    void* allocate(XMLSize_t size) override
    {
        if (limited) {
            // Compared before subtracting, so the unsigned budget cannot wrap. A request that
            // fails uses up nothing, and a smaller one after it may still succeed.
            if (size > budget) {
                // The two exceptions share no base class, and Xerces's is not an XMLException
                // either. Code that wants to catch both has to name both.
                if (asXerces)
                    throw xercesc::OutOfMemoryException();
                throw std::bad_alloc();
            }
            budget -= size;
        }
        return xercesc::XMLPlatformUtils::fgMemoryManager->allocate(size);
    }
    // Gives nothing back to the budget, which therefore limits the sum of all requests and not the
    // memory in use. Freeing works in the limited state too, so clean-up after a failure can go
    // on.
    void deallocate(void* p) override { xercesc::XMLPlatformUtils::fgMemoryManager->deallocate(p); }

private:
    const bool asXerces;
    bool limited = false;
    std::size_t budget = 0;
};

}  // namespace

// A parse that runs out of memory ends as a refusal that says so, not with the program (the
// parser counts such a parse as running, and used to refuse to be set back then, from a
// destructor), and the next document is read.
TEST(XmlContext, AParseThatRunsOutOfMemoryIsRefusedAndTheNextDocumentIsRead)
{
    startLibrary();
    // 20,000 elements of 14 characters make 280,000 bytes of text, more than the 262,144 bytes of
    // the budget even before any node is built.
    std::string large = "XML:<r>";
    for (int i = 0; i < 20000; ++i)
        large += "<a b='c'>d</a>";
    large += "</r>";
    XmlRequest request;
    XmlContext context(request);
    for (const bool asXerces : {true, false}) {
        SCOPED_TRACE(asXerces ? "OutOfMemoryException" : "std::bad_alloc");
        {
            // Declared before the parser and so destroyed after it: the parser returns its memory
            // through this object until its very end.
            RunningOutMemory memory(asXerces);
            BoundedDomParser parser(&memory);
            SigningResult result;
            // Set only after the parser has been built, so that the parse runs out and not the
            // constructor.
            memory.limit(std::size_t(256) << 10);
            EXPECT_FALSE(context.parseXML(parser, large, ApiRequest::Bytes, result));
            EXPECT_EQ(result.error, -7);
            // The text is the same for both kinds of exception, so the caller need not know which
            // one was thrown.
            EXPECT_EQ(result.errorMessage, "The document needs more memory to be read than the program could get");
            // The parse is over: the parser takes other settings and goes.
            parser.setSecurityManager(nullptr);
            // Lifted before the parser is destroyed, so that nothing its destructor may ask for is
            // refused.
            memory.unlimit();
        }
        // A new parser with ordinary memory but the same context: the failed parse must have left
        // nothing behind in the context that stops the next one.
        BoundedDomParser parser;
        SigningResult next;
        EXPECT_TRUE(context.parseXML(parser, large, ApiRequest::Bytes, next)) << next.errorMessage;
        EXPECT_EQ(parser.getDocument()->getDocumentElement()->getChildElementCount(), 20000u);
    }
    // Parsed outside the XML context (decrypted content, answers of time-stamp hosts), the
    // exception goes to the caller, and the settings are set back as it passes.
    RunningOutMemory memory(true);
    BoundedDomParser parser(&memory);
    // Cuts off the four characters of the XML: prefix, which only parseXML understands. The source
    // reads from this string without copying it, so text has to outlive the parse.
    const std::string text = large.substr(4);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "large");
    {
        // The guard's block ends before the budget is lifted, so its destructor has to restore the
        // settings while memory is still short.
        UntrustedXml guard(parser);
        memory.limit(std::size_t(256) << 10);
        EXPECT_THROW(parser.parse(source), xercesc::OutOfMemoryException);
    }
    memory.unlimit();
    // Xerces refuses this call with an exception while a parse counts as running. That it passes
    // shows the failed parse has really been closed.
    EXPECT_NO_THROW(parser.setSecurityManager(nullptr));
}

TEST(XmlContext, UrlInputIsReadThroughTheUrlStreams)
{
    startLibrary();
    const QString dir = TestEnv::makeDir("served");
    TestEnv::writeFile(dir + "/remote.xml", "<remote>served</remote>");
    XmlSigFixture::HttpFolder server(dir);
    ASSERT_TRUE(server.running());
    // One server answers both names, so the refusal of the second is down to the missing file and
    // not to a server that is out of reach.
    for (const auto& [name, ok] : {std::pair{"remote.xml", true}, {"missing.xml", false}}) {
        XmlRequest request;
        XmlContext context(request);
        BoundedDomParser parser;
        SigningResult result;
        EXPECT_EQ(context.parseXML(parser, server.url(name).toStdString(), 0, result), ok) << name;
        if (ok) {
            EXPECT_EQ(utf8Text(parser.getDocument()->getDocumentElement()->getTextContent()), "served");
        } else {
            // Only the code is fixed; the message is shown when the check fails but is not
            // compared.
            EXPECT_EQ(result.error, -7) << result.errorMessage;
        }
    }
}

// A local input is read only when it is a regular file within the local input limit: a FIFO,
// a device or a larger file is refused at once.
TEST(XmlContext, LocalInputMustBeARegularFile)
{
    startLibrary();
    const QString dir = TestEnv::makeDir("special-inputs");
    const std::string fifo = (dir + "/fifo").toStdString();
    // Opening a FIFO for reading waits until someone writes, and nobody does here. The kind of
    // file must therefore be found out before a blocking open, or the test would hang.
    ASSERT_EQ(TestEnv::run("mkfifo", {QString::fromStdString(fifo)}), 0);
    const std::string file = TestEnv::writeFile(dir + "/a.xml", "<a>local</a>").toStdString();
    // Sparse: reading it would take as much memory.
    const std::string large = (dir + "/large.xml").toStdString();
    const std::int64_t limit = LocalInputFile::sizeLimit();
    // One byte over the limit is the smallest size that must be refused. truncate sets the size
    // without writing data, so the file takes next to no disk space.
    ASSERT_EQ(TestEnv::run("truncate", {"-s", QString::number(limit + 1), QString::fromStdString(large)}), 0);
    for (const auto& [input, message] : {std::pair<std::string, std::string>{fifo, fifo + " is not a regular file"},
                                         {"file://" + fifo, fifo + " is not a regular file"},
                                         {"/dev/zero", "/dev/zero is not a regular file"},
                                         {large, large + " is larger than the limit of " + std::to_string(limit) +
                                                     " bytes (signing/maxLocalInputSize)"},
                                         {file, ""},
                                         {"file://" + file, ""}}) {
        XmlRequest request;
        XmlContext context(request);
        BoundedDomParser parser;
        SigningResult result;
        // An empty message stands for success. Unlike the parse errors above, these refusals are
        // compared in full, without file, line and column around them.
        EXPECT_EQ(context.parseXML(parser, input, 0, result), message.empty()) << input;
        EXPECT_EQ(result.errorMessage, message) << input;
    }
}

TEST(XmlContext, OutputKeepsTheDeclaredEncodingAndWholeUtf16)
{
    startLibrary();
    const QString dir = TestEnv::makeDir("encodings");
    const QString text =
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a t=\"\xc5\xa1\">\xc4\x8d\xc5\xbe</a>");
    // Starts with the little-endian byte order mark, so each code unit follows low byte first:
    // U+010D becomes 0D 01. The length 2 is given outright so that just the mark is taken.
    QByteArray utf16("\xff\xfe", 2);
    for (const QChar ch : text) {
        utf16.append(char(ch.unicode() & 0xff));
        utf16.append(char(ch.unicode() >> 8));
    }
    struct Case {
        const char* what;
        QByteArray fileBytes;
        std::string declaration;
    };
    // The output repeats the encoding the input declared, adds standalone="no", and falls back to
    // UTF-8 without a declaration. An empty declaration marks the UTF-16 row, which cannot be
    // compared as a narrow string and takes the longer way below.
    const Case cases[] = {
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc4\x8d</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>"},
        {"UTF-16", utf16, ""},
        {"no declaration", "<a>x</a>", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"},
    };
    for (const Case& c : cases) {
        const QString path = TestEnv::writeFile(dir + "/doc.xml", c.fileBytes);
        XmlRequest request;
        XmlContext context(request);
        BoundedDomParser parser;
        SigningResult result;
        ASSERT_TRUE(context.parseXML(parser, path.toStdString(), 0, result)) << c.what << result.errorMessage;
        // Filled beforehand to show that writeOutput replaces the string: appended output would
        // not start with the declaration.
        std::string out = "stale";
        context.writeOutput(parser.getDocument(), XmlContext::declaredEncoding(parser.getDocument()), out);
        if (!c.declaration.empty()) {
            EXPECT_EQ(out.substr(0, c.declaration.size()), c.declaration) << c.what;
            continue;
        }
        // UTF-16: whole (zero bytes inside), and it parses back to the same content.
        EXPECT_GT(out.size(), 60u);
        EXPECT_NE(out.find('\0'), std::string::npos);
        // Two bytes make one code unit, so half the byte count is the length in characters that
        // fromUtf16 expects.
        const QString back = QString::fromUtf16(reinterpret_cast<const char16_t*>(out.data()), int(out.size() / 2));
        EXPECT_TRUE(back.contains("encoding=\"UTF-16\"")) << back.toStdString();
        EXPECT_TRUE(back.contains(QString::fromUtf8("<a t=\"\xc5\xa1\">\xc4\x8d\xc5\xbe</a>"))) << back.toStdString();
        const QString again = TestEnv::writeFile(dir + "/again.xml", QByteArray::fromStdString(out));
        // A second parser, since the first still owns the document that was written. Reading the
        // bytes back proves that byte order and declaration agree.
        BoundedDomParser reparser;
        SigningResult reparsed;
        ASSERT_TRUE(context.parseXML(reparser, again.toStdString(), 0, reparsed)) << reparsed.errorMessage;
        EXPECT_EQ(utf8Text(reparser.getDocument()->getDocumentElement()->getTextContent()), "\xc4\x8d\xc5\xbe");
    }
}

TEST(XmlContext, SigningCertificateCheckFollowsOptions)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, false);
    struct Case {
        const char* what;
        std::string signer;
        std::set<int> options;
        int code;
        std::string message;
        std::string status;
    };
    // The rows show how status reads: 1 passed, 0 failed, X not checked; the first place is time,
    // the second the chain, the fourth revocation. Switching a check off turns its 0 into X and
    // lets the certificate through, as for the expired signer: 01XX, then X1XX. Revocation is
    // checked only on request, and when it cannot be settled it stays X and still fails with -31.
    const Case cases[] = {
        {"valid", "XML RSA Signer", {}, 1, "", "11XX"},
        {"expired", "XML Expired Signer", {}, -16, "Certificate is not time valid", "01XX"},
        {"expired, time not checked", "XML Expired Signer", {VAXEL_OPTION_DONT_CERT_TIME}, 1, "", "X1XX"},
        {"untrusted root",
         "XML Stray Signer",
         {},
         -22,
         "The certificate or certificate chain is based on an untrusted root",
         "10XX"},
        {"untrusted, chain not checked", "XML Stray Signer", {VAXEL_OPTION_DONT_CERT_CHAIN}, 1, "", "1XXX"},
        {"revoked", "XML Revoked Signer", {VAXEL_OPTION_CHECK_CRL}, -30, "Certificate has been revoked", "11X0"},
        {"revoked, CRL not asked", "XML Revoked Signer", {}, 1, "", "11XX"},
        {"valid with CRL", "XML RSA Signer", {VAXEL_OPTION_CHECK_CRL}, 1, "", "11X1"},
        {"no CRL to ask",
         "XML Quiet Signer",
         {VAXEL_OPTION_CHECK_CRL},
         -31,
         "Revocation status is unknown or certificate revocation was checked offline",
         "11XX"},
    };
    for (const Case& c : cases) {
        // The certificate comes as a raw pointer together with this store, so the store is kept
        // for the whole round and outlives every use of it.
        std::unique_ptr<Crypto::CertStore> store;
        Crypto::Certificate* certificate = XmlSigFixture::storeCertificate(c.signer, store);
        ASSERT_NE(certificate, nullptr) << c.signer;
        XmlRequest request;
        request.options = c.options;
        XmlContext context(request);
        SigningResult result;
        // The call returns the code itself, not a truth value: failures are negative numbers,
        // which would count as true in a condition. Compare with 1.
        EXPECT_EQ(context.checkSigningCertificate(certificate, result), c.code) << c.what;
        EXPECT_EQ(result.error, c.code) << c.what;
        EXPECT_EQ(result.errorMessage, c.message) << c.what;
        // An assertion, because the next lines index the list. The signer is recorded on failure
        // too, so a caller can show which certificate was turned down and why.
        ASSERT_EQ(result.certificates.size(), 1u) << c.what;
        EXPECT_EQ(result.certificates[0].status, c.status) << c.what;
        EXPECT_EQ(result.certificates[0].subject, c.signer) << c.what;
    }
}
