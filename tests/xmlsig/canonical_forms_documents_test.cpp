// Documents that signers make and that verification must accept, each as made and with one
// change that must make it fail: exclusive canonicalization with a prefix list on the SignedInfo
// and on a transform (the change rebinds a listed prefix no element uses, which only the listed
// form renders), and the XPath forms of enveloped signatures over documents of more than a
// megabyte and hundreds of thousands of nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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
#include "signing/BrevantaLib.h"
#include "signing/SigningResult.h"
#include "xmlsig/QuickSignatureCheck.h"
#include "xmlsig/XmlContext.h"

namespace {

// Both URIs end in "#", so algorithm names are made by appending to them: ds +
// "enveloped-signature", excC14n + "WithComments". excC14n is also the namespace of the
// InclusiveNamespaces element.
const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
const std::string excC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";

// The content goes in as raw markup, so the caller must escape it. The dsig prefix is not declared
// here: the fragment is only well-formed inside signatureTemplate's Signature element, whose
// declaration also resolves dsig: in the XPath expressions.
std::string transform(const std::string& algorithm, const std::string& content = "")
{
    return "<dsig:Transform Algorithm=\"" + algorithm + "\">" + content + "</dsig:Transform>";
}

// Takes prefixes separated by spaces. It declares ec itself, so the result fits inside a transform
// as well as inside the CanonicalizationMethod.
std::string prefixList(const std::string& prefixes)
{
    return "<ec:InclusiveNamespaces xmlns:ec=\"" + excC14n + "\" PrefixList=\"" + prefixes + "\"/>";
}

// A signature template over the whole document: the SignedInfo canonicalised by `method` (with
// `methodContent` inside), the reference with `transforms`.
std::string signatureTemplate(const std::string& transforms, const std::string& method = excC14n,
                              const std::string& methodContent = "")
{
    // The DigestValue, SignatureValue and X509Certificate elements are left empty for xmlsec1 to
    // fill in. The empty URI makes the reference cover the whole document holding the signature,
    // so the transforms must take the signature out again, or the digest would depend on itself.
    return "<dsig:Signature xmlns:dsig=\"" + ds + "\"><dsig:SignedInfo><dsig:CanonicalizationMethod Algorithm=\"" +
           method + "\">" + methodContent +
           "</dsig:CanonicalizationMethod><dsig:SignatureMethod "
           "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><dsig:Reference "
           "URI=\"\"><dsig:Transforms>" +
           transforms +
           "</dsig:Transforms><dsig:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "<dsig:DigestValue/></dsig:Reference></dsig:SignedInfo><dsig:SignatureValue/><dsig:KeyInfo><dsig:X509Data>"
           "<dsig:X509Certificate/></dsig:X509Data></dsig:KeyInfo></dsig:Signature>";
}

// Records up to `bytes` in all, each `text` long, with the signature after them.
std::string records(std::size_t bytes, std::size_t text, const std::string& signature)
{
    std::string document = "<doc xmlns:p=\"urn:p\">";
    // The size is tested before a record is added, so the text ends at or just past bytes, with
    // the signature on top. Longer text means fewer records: 1,100,000 bytes give about 34,000
    // records with no text but only about 2,500 with 400 characters, so a change to record 4321
    // needs short records.
    for (int n = 0; document.size() < bytes; ++n)
        document +=
            "<rec n=\"" + std::to_string(n) + "\"><v>" + std::to_string(n) + "</v>" + std::string(text, 'x') + "</rec>";
    return document + signature + "</doc>";
}

// The strings in from and to replace each other in the signed text, not in the template. from has
// to occur there exactly once, and the result has to stay well-formed for the signature check to
// be what fails.
struct Row {
    const char* name;
    std::string document;  // with the signature template
    const char* from;      // the change that must make it fail
    const char* to;
    const char* failure;  // what the failure's message holds
};

// SetUp calls populate, which needs a library that has not started yet, so the fixture can be set
// up once in a process. A second test on it in the same process would break that rule.
class CanonicalFormsDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        dir = TestEnv::makeDir("legitimate");
    }

    // The name becomes the name of both the template and the output file, so it must differ
    // between documents. The certificate after the comma is loaded with the private key, which
    // lets xmlsec1 fill in the X509Certificate.
    QString xmlsec1Signed(const std::string& name, const std::string& document)
    {
        const QString in = TestEnv::writeFile(dir + "/" + name.c_str() + ".tmpl", QByteArray::fromStdString(document));
        const QString out = dir + "/" + name.c_str() + ".xml";
        NssTestPki::tool("xmlsec1",
                         {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--output", out, in});
        return out;
    }

    SigningResult verify(const QString& file)
    {
        XmlRequest request;
        request.contentType = 0;
        request.files = {file.toStdString()};
        XmlContext context(request);
        return context.verifyX(BrevantaLib::defaultPlatform());
    }

    // The verification's messages for the document's signature (the last child of its root).
    std::string verdictMessages(const QByteArray& text)
    {
        ParsedDocument parsed(text.toStdString());
        // This text matches neither an expected failure nor the empty string expected of an intact
        // document, so a document that fails to parse cannot pass for either.
        if (!parsed.document)
            return "not well-formed";
        xercesc::DOMElement* element = parsed.document->getDocumentElement()->getLastElementChild();
        XSECProvider provider;
        DSIGSignature* signature = provider.newSignatureFromDOM(parsed.document, element);
        signature->load();
        std::unique_ptr<XSECCryptoX509> certificate(XSECPlatformUtils::g_cryptoProvider->X509());
        const QByteArray pem = TestEnv::readFile(pki.cert("rsa"));
        certificate->loadX509PEM(pem.constData(), static_cast<unsigned int>(pem.size()));
        // The clone belongs to the caller until setSigningKey hands it to the signature, which
        // deletes it when released. It must therefore not be deleted here, nor used after
        // releaseSignature.
        XSECCryptoKey* key = certificate->clonePublicKey();
        signature->setSigningKey(key);
        std::string errors;
        QuickSignatureCheck::verify(*signature, element, key, errors);
        provider.releaseSignature(signature);
        return errors;
    }

    XmlSigFixture::Pki pki;
    QString dir;
};

}  // namespace

TEST_F(CanonicalFormsDocuments, VerifyAsMadeAndFailWhenChanged)
{
    const std::string enveloped = transform(ds + "enveloped-signature");
    // On the ancestor axis [1] counts outwards from here(), so this picks the signature that holds
    // the expression. The filter then subtracts that element with its whole subtree.
    const std::string subtractNearest = transform("http://www.w3.org/2002/06/xmldsig-filter2",
                                                  "<f:XPath xmlns:f=\"http://www.w3.org/2002/06/xmldsig-filter2\" "
                                                  "Filter=\"subtract\">here()/ancestor::dsig:Signature[1]</f:XPath>");
    const std::string xpathUri = "http://www.w3.org/TR/1999/REC-xpath-19991116";
    // In the first two rows only the SignedInfo lists p, so rebinding it leaves the reference
    // digest intact and breaks the SignedInfo; in the third only the transform lists it, so the
    // reference breaks. In the counting form, a node inside the signature gives 1 > 1 and is
    // dropped, while one outside gives 1 > 0 and stays.
    const Row rows[] = {
        {"a prefix list on the SignedInfo",
         "<doc xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><item>one</item>" +
             signatureTemplate(enveloped + transform(excC14n), excC14n, prefixList("p q")) + "</doc>",
         "xmlns:p=\"urn:p\"", "xmlns:p=\"urn:changed\"", "Validation of <SignedInfo> failed"},
        {"a prefix list on the SignedInfo, with comments",
         "<doc xmlns:p=\"urn:p\"><item>one</item>" +
             signatureTemplate(enveloped + transform(excC14n), excC14n + "WithComments", prefixList("p")) + "</doc>",
         "xmlns:p=\"urn:p\"", "xmlns:p=\"urn:changed\"", "Validation of <SignedInfo> failed"},
        {"a prefix list on a transform",
         "<doc xmlns:p=\"urn:p\"><item>one</item>" +
             signatureTemplate(enveloped + transform(excC14n, prefixList("p"))) + "</doc>",
         "xmlns:p=\"urn:p\"", "xmlns:p=\"urn:changed\"", "Reference URI=\"\" failed to verify"},
        // Some 400,000 nodes in a megabyte.
        {"XPath Filter 2.0 subtracting the signature over 1 MB",
         records(1100000, 0, signatureTemplate(subtractNearest)), "<v>4321</v>", "<v>4320</v>",
         "Reference URI=\"\" failed to verify"},
        {"XPath Filter 2.0 subtracting every signature, then C14N, over 1 MB",
         records(1100000, 40,
                 signatureTemplate(transform("http://www.w3.org/2002/06/xmldsig-filter2",
                                             "<f:XPath xmlns:f=\"http://www.w3.org/2002/06/xmldsig-filter2\" "
                                             "Filter=\"subtract\">//dsig:Signature</f:XPath>") +
                                   transform("http://www.w3.org/TR/2001/REC-xml-c14n-20010315"))),
         "<v>4321</v>", "<v>4320</v>", "Reference URI=\"\" failed to verify"},
        // The XPath transform costs its signer more per node: larger records.
        {"enveloped XPath over 1 MB",
         records(
             1100000, 200,
             signatureTemplate(transform(xpathUri, "<dsig:XPath>not(ancestor-or-self::dsig:Signature)</dsig:XPath>"))),
         "<v>321</v>", "<v>320</v>", "Reference URI=\"\" failed to verify"},
        {"the counting form of enveloped XPath over 1 MB",
         records(1100000, 400,
                 signatureTemplate(
                     transform(xpathUri,
                               "<dsig:XPath>count(ancestor-or-self::dsig:Signature | "
                               "here()/ancestor::dsig:Signature[1]) &gt; count(ancestor-or-self::dsig:Signature)"
                               "</dsig:XPath>"))),
         "<v>321</v>", "<v>320</v>", "Reference URI=\"\" failed to verify"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = xmlsec1Signed("row" + std::to_string(n++), row.document);
        const QByteArray signedText = TestEnv::readFile(file);
        // The template holds the empty form <dsig:SignatureValue/>, so the opening tag appears
        // only once a value has been written.
        ASSERT_TRUE(signedText.contains("<dsig:SignatureValue>")) << "xmlsec1 did not sign";
        const SigningResult made = verify(file);
        EXPECT_EQ(made.error, 1) << made.errorMessage;
        ASSERT_EQ(made.signatures.size(), 1u);
        EXPECT_EQ(made.signatures[0].error, 1);

        // replace changes all occurrences, so a single match ensures one change. The <v> tags keep
        // 321 from matching inside 4321 or in the n attribute.
        ASSERT_EQ(signedText.count(row.from), 1) << row.from;
        QByteArray changedText = signedText;
        changedText.replace(row.from, row.to);
        const SigningResult changed = verify(TestEnv::writeFile(file + ".changed.xml", changedText));
        EXPECT_EQ(changed.error, -12) << changed.errorMessage;
        ASSERT_EQ(changed.signatures.size(), 1u);
        EXPECT_EQ(changed.signatures[0].error, -12);
        const std::string messages = verdictMessages(changedText);
        EXPECT_NE(messages.find(row.failure), std::string::npos) << messages;
        // The intact text must give no messages through the same helper, which shows that the
        // failure found above comes from the change and not from the helper's key or setup.
        EXPECT_EQ(verdictMessages(signedText), "");
    }
}
