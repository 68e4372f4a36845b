// Documents written in one walk must come out with the very bytes of the XML library's
// serializer: namespace declarations it adds for elements and attributes made without them,
// declarations it drops, escapes in text and attributes, comments and processing instructions,
// characters beyond ASCII, the declaration's encoding and standalone; what the walk does not
// cover goes to the library.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <xercesc/dom/DOMComment.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>

#include "ParsedDocument.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "xmlsig/DocumentWriter.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"

using namespace xercesc;

namespace {

std::string libraryForm(DOMDocument* document, const XMLCh* encoding)
{
    static const XMLCh core[] = {chLatin_C, chLatin_o, chLatin_r, chLatin_e, chNull};
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(core);
    std::unique_ptr<DOMLSSerializer, void (*)(DOMLSSerializer*)> serializer(implementation->createLSSerializer(),
                                                                            [](DOMLSSerializer* s) { s->release(); });
    std::unique_ptr<DOMLSOutput, void (*)(DOMLSOutput*)> output(implementation->createLSOutput(),
                                                                [](DOMLSOutput* o) { o->release(); });
    MemBufFormatTarget target;
    output->setByteStream(&target);
    if (encoding && *encoding)
        output->setEncoding(encoding);
    serializer->write(document, output.get());
    return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

// What signing does to a document: elements and attributes in namespaces added without their
// declarations, text set by the program.
void addSignatureLikeContent(DOMDocument* document)
{
    DOMElement* root = document->getDocumentElement();
    DOMElement* signature =
        document->createElementNS(XMLChText("http://www.w3.org/2000/09/xmldsig#"), XMLChText("ds:Signature"));
    signature->setAttributeNS(XMLChText("http://www.w3.org/2000/xmlns/"), XMLChText("xmlns:ds"),
                              XMLChText("http://www.w3.org/2000/09/xmldsig#"));
    signature->setAttribute(XMLChText("Id"), XMLChText("S-1 <&\"\t\n\r>"));
    root->appendChild(signature);
    DOMElement* value =
        document->createElementNS(XMLChText("http://www.w3.org/2000/09/xmldsig#"), XMLChText("ds:SignatureValue"));
    value->appendChild(document->createTextNode(XMLChText("abc+/=\r\nline & <more> \"q\"")));
    signature->appendChild(value);
    DOMElement* props =
        document->createElementNS(XMLChText("http://uri.etsi.org/01903/v1.3.2#"), XMLChText("xades:Props"));
    props->setAttributeNS(XMLChText("urn:attr"), XMLChText("a:target"), XMLChText("#S-1"));
    props->setAttributeNS(XMLChText("http://www.w3.org/XML/1998/namespace"), XMLChText("xml:lang"), XMLChText("en"));
    signature->appendChild(props);
    DOMElement* plain = document->createElementNS(nullptr, XMLChText("plain"));
    props->appendChild(plain);
    DOMElement* defaulted = document->createElementNS(XMLChText("urn:default"), XMLChText("inner"));
    props->appendChild(defaulted);
    defaulted->appendChild(document->createElementNS(nullptr, XMLChText("bare")));
    root->appendChild(document->createComment(XMLChText(" made ")));
}

}  // namespace

TEST(DocumentWriter, WritesTheLibrarysBytes)
{
    XmlSigFixture::startLibrary();
    // Text and attribute values longer than the writer converts at a time, escapes and
    // characters beyond ASCII falling on each side of where it stops.
    std::string longValues;
    for (int i = 0; i < 200; ++i)
        longValues += "\xC3\xA9&amp;&lt;&gt;&quot;\xF0\x9F\x98\x80&#9;&#10;&#13;x";
    const std::string longDocument = "<r a=\"" + longValues + "\">" + longValues + "<s/>" + longValues + "</r>";
    const std::string documents[] = {
        "<doc/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- top -->\n<?top data?>\n"
        "<a:root b:x=\"1\" xmlns:b=\"urn:b\" xmlns:a=\"urn:a\" xmlns=\"urn:d\" "
        "plain=\"&lt;&amp;&quot;&gt;'&#9;&#10;&#13;\">"
        "\r\n  <child xmlns:a=\"urn:a\" a:y=\"2\">t &amp; &lt; &gt; &#13; \"q\" '</child><e xmlns=\"\"><f/></e>"
        "<!-- in --><?in?><?in  more ?><b:g xmlns:b=\"urn:b2\"/></a:root>\n<!-- end -->",
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><r xmlns:p=\"urn:p\">"
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<p:x p:a=\"\xC3\xBC\"/></r>",
        "<?xml version=\"1.0\"?><r xmlns=\"urn:d\" a=\"1\"><s xmlns=\"urn:d\"/><t xmlns=\"urn:other\"><u/></t></r>",
        longDocument,
    };
    for (const std::string& text : documents) {
        for (const bool modified : {false, true}) {
            ParsedDocument parsed(text);
            ASSERT_NE(parsed.document, nullptr) << text;
            if (modified)
                addSignatureLikeContent(parsed.document);
            // As requests write: the declared encoding, if any, is asked for.
            const XMLCh* declared = parsed.document->getXmlEncoding();
            for (const XMLCh* encoding : {static_cast<const XMLCh*>(nullptr), declared}) {
                std::string ours;
                ASSERT_TRUE(DocumentWriter::write(parsed.document, encoding, ours)) << text;
                EXPECT_EQ(ours, libraryForm(parsed.document, encoding)) << text << (modified ? " (modified)" : "");
            }
        }
    }
}

TEST(DocumentWriter, LeavesOtherDocumentsToTheLibrary)
{
    XmlSigFixture::startLibrary();
    const char* documents[] = {
        "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
        "<r><![CDATA[ <c> ]]></r>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
        "<!DOCTYPE r [<!ATTLIST r d CDATA \"dflt\">]><r/>",
    };
    for (const char* text : documents) {
        ParsedDocument parsed(text);
        ASSERT_NE(parsed.document, nullptr) << text;
        std::string ours = "untouched";
        EXPECT_FALSE(DocumentWriter::write(parsed.document, nullptr, ours)) << text;
        EXPECT_EQ(ours, "untouched");
    }
    // Characters XML does not allow, set by a program in text or in an attribute: a control
    // character, surrogates without their other half, the two non-characters.
    // Alone and after a run of plain text.
    for (const std::u16string bad : {u"bad \x0001", u"end \xD800", u"\xD800x", u"\xDC00", u"\xFFFE", u"\xFFFF"}) {
        for (const std::u16string& text : {bad, u"plain text, and then " + bad + u" and more"}) {
            for (const bool inAttribute : {false, true}) {
                ParsedDocument parsed("<r/>");
                DOMElement* root = parsed.document->getDocumentElement();
                if (inAttribute)
                    root->setAttribute(XMLChText("a"), text.c_str());
                else
                    root->appendChild(parsed.document->createTextNode(text.c_str()));
                std::string ours;
                EXPECT_FALSE(DocumentWriter::write(parsed.document, nullptr, ours)) << inAttribute;
            }
        }
    }
}

TEST(DocumentWriter, LargeDocumentsHandedOnInPiecesOrToAFileKeepTheBytes)
{
    XmlSigFixture::startLibrary();
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records xmlns=\"urn:r\">\n";
    for (int i = 0; i < 6000; ++i)
        text += "<record n=\"" + std::to_string(i) + "\" q=\"&quot;&lt;\">caf\xC3\xA9 &amp; more " +
                std::to_string(i * 7919) + "</record>\n";
    text += "</records>\n";
    ParsedDocument parsed(text);
    ASSERT_NE(parsed.document, nullptr);
    addSignatureLikeContent(parsed.document);
    std::string whole;
    ASSERT_TRUE(DocumentWriter::write(parsed.document, nullptr, whole));
    ASSERT_GT(whole.size(), std::size_t(300000));

    std::string joined;
    int pieces = 0;
    ASSERT_TRUE(DocumentWriter::write(parsed.document, nullptr, [&](const char* bytes, std::size_t length) {
        joined.append(bytes, length);
        ++pieces;
        return true;
    }));
    EXPECT_EQ(joined, whole);
    EXPECT_GT(pieces, 3);

    // A sink that refuses a piece stops the writing.
    int offered = 0;
    EXPECT_FALSE(
        DocumentWriter::write(parsed.document, nullptr, [&](const char*, std::size_t) { return ++offered < 2; }));
    EXPECT_EQ(offered, 2);

    // As signing saves it: the file holds the bytes writeOutput makes; documents the writer
    // leaves to Xerces and paths that cannot be written answer false.
    const QString dir = TestEnv::makeDir("document-writer");
    const std::string path = (dir + "/written.xml").toStdString();
    ASSERT_TRUE(XmlContext::writeOutputFile(parsed.document, nullptr, path));
    std::string output;
    XmlContext::writeOutput(parsed.document, nullptr, output);
    EXPECT_EQ(TestEnv::readFile(QString::fromStdString(path)).toStdString(), output);
    EXPECT_EQ(output, whole);
    EXPECT_FALSE(XmlContext::writeOutputFile(parsed.document, nullptr, (dir + "/no/such/dir.xml").toStdString()));
    ParsedDocument cdata("<r><![CDATA[ <c> ]]></r>");
    ASSERT_NE(cdata.document, nullptr);
    EXPECT_FALSE(XmlContext::writeOutputFile(cdata.document, nullptr, path));
}
