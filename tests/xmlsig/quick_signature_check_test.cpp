// The quick check of a loaded signature answers "valid" exactly where the signature library's
// own verification does, for every canonicalization of the SignedInfo and every form of a
// same-document reference it digests itself: a canonical form it got wrong would either refuse
// good signatures or pass altered ones.
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/enc/XSECCryptoX509.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "NssTestPki.h"
#include "ParsedDocument.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "xmlsig/QuickSignatureCheck.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlNames.h"

namespace {

struct Verdicts {
    bool quick;
    bool library;
};

class QuickSignatureCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        dir = TestEnv::makeDir("quick-check");
    }

    // xmlsec1's signature of an enveloping template whose SignedInfo is canonicalised with
    // `method` and holds a comment; the reference's own exclusive canonicalization keeps its
    // digest apart from the namespaces around the signature.
    std::string signedWith(const QString& method, int n)
    {
        return signedTemplate(method, "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>", "<doc>",
                              "<item>one</item>", n);
    }

    // xmlsec1's signature of a template: `transforms` those of the reference to the Object
    // (none when empty), `root` the start tag around the signature.
    std::string signedTemplate(const QString& method, const QString& transforms, const QString& root,
                               const QString& object, int n)
    {
        const QString ds = XmlNames::dsig;
        const QString signature =
            "<Signature xmlns=\"" + ds + "\"><SignedInfo><!--c--><CanonicalizationMethod Algorithm=\"" + method +
            "\"/><SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
            "<Reference URI=\"#obj\">" +
            (transforms.isEmpty() ? QString() : "<Transforms>" + transforms + "</Transforms>") +
            "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
            "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
            "<Object Id=\"obj\">" +
            object + "</Object></Signature>";
        const QString in = TestEnv::writeFile(dir + QString("/t%1.xml").arg(n), (root + signature + "</doc>").toUtf8());
        const QString out = dir + QString("/s%1.xml").arg(n);
        NssTestPki::tool("xmlsec1", {"--sign", "--id-attr:Id", "Object", "--privkey-pem",
                                     pki.key("rsa") + "," + pki.cert("rsa"), "--output", out, in});
        return TestEnv::readFile(out).toStdString();
    }

    // `idTable`: the Object's Id entered in the document's table of Ids, as verification does
    // for the elements references name (the quick check digests those itself).
    Verdicts verdicts(const std::string& text, bool idTable = false)
    {
        ParsedDocument parsed(text);
        EXPECT_NE(parsed.document, nullptr);
        if (!parsed.document)
            return {false, false};
        xercesc::DOMElement* element = parsed.document->getDocumentElement()->getFirstElementChild();
        if (idTable) {
            xercesc::DOMElement* object = element->getLastElementChild();
            object->setIdAttribute(XMLChText("Id"), true);
        }
        XSECProvider provider;
        DSIGSignature* signature = provider.newSignatureFromDOM(parsed.document, element);
        signature->registerIdAttributeName(XMLChText("Id"));
        signature->setIdByAttributeName(true);
        signature->load();
        std::unique_ptr<XSECCryptoX509> certificate(XSECPlatformUtils::g_cryptoProvider->X509());
        const QByteArray pem = TestEnv::readFile(pki.cert("rsa"));
        certificate->loadX509PEM(pem.constData(), static_cast<unsigned int>(pem.size()));
        XSECCryptoKey* key = certificate->clonePublicKey();
        signature->setSigningKey(key);
        Verdicts result{QuickSignatureCheck::confirmsValid(*signature, element, key), false};
        result.library = signature->verify();
        provider.releaseSignature(signature);
        return result;
    }

    XmlSigFixture::Pki pki;
    QString dir;
};

}  // namespace

TEST_F(QuickSignatureCheckTest, AgreesWithTheLibraryForEveryCanonicalization)
{
    struct Method {
        const char* uri;
        bool comments;
        bool exclusive;
    };
    const Method methods[] = {
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", false, false},
        {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", true, false},
        {"http://www.w3.org/2001/10/xml-exc-c14n#", false, true},
        {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", true, true},
        {"http://www.w3.org/2006/12/xml-c14n11", false, false},
        {"http://www.w3.org/2006/12/xml-c14n11#WithComments", true, false},
    };
    int n = 0;
    for (const Method& method : methods) {
        SCOPED_TRACE(method.uri);
        const std::string text = signedWith(method.uri, n++);
        ASSERT_NE(text.find("<SignatureValue>"), std::string::npos);
        struct Change {
            const char* name;
            std::string text;
            bool valid;
        };
        std::string comment = text;
        comment.replace(comment.find("<!--c-->"), 8, "<!--d-->");
        std::string space = text;
        space.replace(space.find("</SignedInfo>"), 13, " </SignedInfo>");
        std::string outerNamespace = text;
        outerNamespace.replace(outerNamespace.find("<doc>"), 5, "<doc xmlns:outer=\"urn:outer\">");
        const Change changes[] = {
            {"as signed", text, true},
            {"another comment", comment, !method.comments},
            {"a space", space, false},
            {"a namespace around", outerNamespace, method.exclusive},
        };
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            const Verdicts got = verdicts(change.text);
            EXPECT_EQ(got.library, change.valid);
            EXPECT_EQ(got.quick, change.valid);
        }
    }
}

TEST_F(QuickSignatureCheckTest, AgreesWithTheLibraryForSameDocumentReferences)
{
    // The reference to the Object without transforms or with one canonicalization; comments
    // are left out of such a reference whatever the method says. The SignedInfo's exclusive
    // form keeps it apart from what changes around the signature.
    struct Form {
        const char* name;
        const char* transforms;
        bool exclusive;
        bool outerListed;  // the InclusiveNamespaces PrefixList names "outer"
    };
    const Form forms[] = {
        {"no transform", "", false, false},
        {"inclusive", "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>", false, false},
        {"inclusive with comments",
         "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments\"/>", false, false},
        {"exclusive", "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>", true, false},
        {"exclusive with a prefix list",
         "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"><InclusiveNamespaces "
         "xmlns=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"outer #default\"/></Transform>",
         true, true},
    };
    const QString root = "<doc xmlns:p=\"urn:p\" xml:lang=\"en\">";
    const QString object =
        "<p:item b=\"2\" a=\"1\" p:c=\"&amp;&lt;&quot;&#9;\">one &amp; &gt; <!--c--><i xmlns=\"urn:i\">"
        "<j xml:space=\"preserve\"/></i></p:item>";
    int n = 100;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string text =
            signedTemplate("http://www.w3.org/2001/10/xml-exc-c14n#", form.transforms, root, object, n++);
        ASSERT_NE(text.find("<SignatureValue>"), std::string::npos);
        const auto changed = [&](const std::string& from, const std::string& to) {
            std::string copy = text;
            const std::size_t at = copy.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                copy.replace(at, from.size(), to);
            return copy;
        };
        struct Change {
            const char* name;
            std::string text;
            bool valid;
        };
        const Change changes[] = {
            {"as signed", text, true},
            {"another comment", changed("<!--c--><i", "<!--d--><i"), true},
            {"other text", changed("one &amp;", "two &amp;"), false},
            {"an attribute changed", changed("b=\"2\"", "b=\"3\""), false},
            {"the language around", changed("xml:lang=\"en\"", "xml:lang=\"de\""), form.exclusive},
            {"a namespace around", changed("<doc ", "<doc xmlns:outer=\"urn:outer\" "),
             form.exclusive && !form.outerListed},
            // The signature's own default namespace hides it.
            {"a default namespace around", changed("<doc ", "<doc xmlns=\"urn:d\" "), true},
            {"the prefix bound elsewhere", changed("xmlns:p=\"urn:p\"", "xmlns:p=\"urn:q\""), false},
        };
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            for (const bool idTable : {true, false}) {
                const Verdicts got = verdicts(change.text, idTable);
                EXPECT_EQ(got.library, change.valid);
                EXPECT_EQ(got.quick, change.valid);
            }
        }
    }
}
