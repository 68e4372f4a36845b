// The quick check of a loaded signature answers "valid" exactly where the signature library's
// own verification does, for every canonicalization of the SignedInfo: it canonicalises the
// SignedInfo itself, and a form it got wrong would either refuse good signatures or pass
// altered ones.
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
        const QString ds = XmlNames::dsig;
        const QString signature =
            "<Signature xmlns=\"" + ds + "\"><SignedInfo><!--c--><CanonicalizationMethod Algorithm=\"" + method +
            "\"/><SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
            "<Reference URI=\"#obj\"><Transforms><Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
            "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
            "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
            "<Object Id=\"obj\"><item>one</item></Object></Signature>";
        const QString in =
            TestEnv::writeFile(dir + QString("/t%1.xml").arg(n), ("<doc>" + signature + "</doc>").toUtf8());
        const QString out = dir + QString("/s%1.xml").arg(n);
        NssTestPki::tool("xmlsec1", {"--sign", "--id-attr:Id", "Object", "--privkey-pem",
                                     pki.key("rsa") + "," + pki.cert("rsa"), "--output", out, in});
        return TestEnv::readFile(out).toStdString();
    }

    Verdicts verdicts(const std::string& text)
    {
        ParsedDocument parsed(text);
        EXPECT_NE(parsed.document, nullptr);
        if (!parsed.document)
            return {false, false};
        xercesc::DOMElement* element = parsed.document->getDocumentElement()->getFirstElementChild();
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
