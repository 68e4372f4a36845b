// KeyInfo content: what our signatures carry for each option (checked by xmlsec1 and against
// openssl's view of the keys), and which certificate a KeyInfo written by xmlsec1 names in the
// folder store, the NSS database and a softhsm2 token.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "xmlsig/KeyInfoLookup.h"
#include "xmlsig/KeyInfoWriter.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"

using namespace xercesc;

namespace {

// Besides the look-ups by qualified name, the signing template and xmlsec1's --id-attr argument
// are built from this. That argument has the form namespace:localname, so ":X509Certificate" is
// appended directly after the final '#'.
const char* const dsigNs = "http://www.w3.org/2000/09/xmldsig#";

// An enveloped signature over <doc><data>hello</data></doc> by the certificate's key, with the
// KeyInfo the request's options ask for.
std::string signWithKeyInfoOrThrow(Crypto::Certificate* certificate, XmlRequest& request)
{
    XmlContext context(request);
    // The DOM document belongs to the parser, so the parser sits at function scope and outlives
    // every use of the document down to writeOutput.
    BoundedDomParser parser;
    SigningResult parsed;
    // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning a
    // string cannot do. The same holds for the other checks in this function.
    EXPECT_TRUE(context.parseXML(parser, "XML:<doc><data>hello</data></doc>", 1, parsed));
    DOMDocument* document = parser.getDocument();

    // There is no delete for this key: setSigningKey hands it to the signature, which frees it
    // when it is released.
    XSECCryptoKey* key = certificate->CreateKeyObject();
    EXPECT_NE(key, nullptr);
    // The signature method must fit the key. RSA is the default, also for a null key (KEY_NONE),
    // and private keys and key pairs of DSA or EC switch it. The curve plays no part: a P-384 key
    // signs with ECDSA-SHA256 too.
    const XMLCh* method = DSIGConstants::s_unicodeStrURIRSA_SHA256;
    const XSECCryptoKey::KeyType type = key ? key->getKeyType() : XSECCryptoKey::KEY_NONE;
    if (type == XSECCryptoKey::KEY_DSA_PRIVATE || type == XSECCryptoKey::KEY_DSA_PAIR)
        method = DSIGConstants::s_unicodeStrURIDSA_SHA256;
    else if (type == XSECCryptoKey::KEY_EC_PRIVATE || type == XSECCryptoKey::KEY_EC_PAIR)
        method = DSIGConstants::s_unicodeStrURIECDSA_SHA256;
    // Declared after the parser and therefore destroyed before it. If a call below throws, the
    // provider destroys the signature it still holds while the document is alive.
    XSECProvider provider;
    DSIGSignature* signature = provider.newSignature();
    // The prefix has to be set before createBlankSignature, which builds the ds: elements with it.
    signature->setDSIGNSPrefix(XMLChText("ds"));
    DOMElement* element = signature->createBlankSignature(document, DSIGConstants::s_unicodeStrURIC14N_NOC, method);
    // createBlankSignature only returns the element. It has to stand in the document before
    // signing, because the enveloped-signature transform below removes the signature from the
    // document it is part of.
    document->getDocumentElement()->appendChild(element);
    // The empty URI means the whole document, and the transform takes the signature back out. The
    // digest therefore covers <doc><data>hello</data></doc>, so changing "hello" later must break
    // it.
    signature->createReference(XMLChText(""), DSIGConstants::s_unicodeStrURISHA256)
        ->appendEnvelopedSignatureTransform();
    // No DTD declares Id as an ID attribute here. Finding it by name lets a reference such as
    // "#<id>", which option 35 adds for the certificate, be resolved while signing.
    signature->setIdByAttributeName(true);
    signature->registerIdAttributeName(XMLChText("Id"));
    // This must come before sign(): option 35 adds a Reference to SignedInfo, and the signature
    // value is computed over SignedInfo as it stands at that moment.
    EXPECT_TRUE(buildSignatureKeyInfo(certificate, signature, request, "Id"));
    signature->setSigningKey(key);
    signature->sign();
    std::string out;
    context.writeOutput(document, nullptr, out);
    provider.releaseSignature(signature);
    return out;
}

// Turns the library's exceptions into test failures with their message and returns an empty
// string, so a caller's later checks run on that. Two handlers are needed because
// XSECCryptoException does not derive from XSECException; its message is also plain char text
// where the other's is XMLCh.
std::string signWithKeyInfo(Crypto::Certificate* certificate, XmlRequest& request)
{
    try {
        return signWithKeyInfoOrThrow(certificate, request);
    } catch (const XSECException& e) {
        ADD_FAILURE() << "XSECException " << utf8Text(e.getMsg());
    } catch (const XSECCryptoException& e) {
        ADD_FAILURE() << "XSECCryptoException " << e.getMsg();
    }
    return {};
}

// "KeyValue(RSAKeyValue) X509Data(X509SubjectName X509Certificate)" for the first KeyInfo.
std::string keyInfoShape(DOMDocument* document)
{
    DOMNodeList* list = document->getElementsByTagNameNS(XMLChText(dsigNs), XMLChText("KeyInfo"));
    if (list->getLength() == 0)
        return "(no KeyInfo)";
    std::string out;
    // Walking element children only keeps line breaks between the elements out of the shape.
    for (DOMElement* child = static_cast<DOMElement*>(list->item(0))->getFirstElementChild(); child;
         child = child->getNextElementSibling()) {
        // The space goes in front of each name but the first, at both levels. A child without
        // element children shows as "KeyValue()".
        out += (out.empty() ? "" : " ") + utf8Text(child->getLocalName()) + "(";
        std::string inner;
        for (DOMElement* grand = child->getFirstElementChild(); grand; grand = grand->getNextElementSibling())
            inner += (inner.empty() ? "" : " ") + utf8Text(grand->getLocalName());
        out += inner + ")";
    }
    return out;
}

// Takes the first match in document order, in whatever namespace. "(none)" marks a missing element
// and so differs from an element that is present but empty.
std::string firstText(DOMDocument* document, const char* localName)
{
    DOMNodeList* list = document->getElementsByTagNameNS(XMLChText("*"), XMLChText(localName));
    return list->getLength() ? utf8Text(list->item(0)->getTextContent()) : "(none)";
}

// Two kinds of absence can be told apart: "(none)" when there is no such element, and an empty
// string when the element lacks the attribute, which is what getAttribute returns then.
std::string attributeOf(DOMDocument* document, const char* localName, const char* attribute)
{
    DOMNodeList* list = document->getElementsByTagNameNS(XMLChText("*"), XMLChText(localName));
    return list->getLength() ? utf8Text(static_cast<DOMElement*>(list->item(0))->getAttribute(XMLChText(attribute)))
                             : "(none)";
}

// Lowercase hex of a Base64 CryptoBinary value.
std::string hexOfBase64(const std::string& text)
{
    // A CryptoBinary has no leading zero octets, which is why opensslField strips them from its
    // side before the two are compared.
    const std::vector<unsigned char> bytes = base64Decode(text);
    return XmlSigFixture::hex(std::string(bytes.begin(), bytes.end()));
}

// The value after "<label>:" in `openssl pkey -text` output, as plain lowercase hex.
std::string opensslField(const QString& text, const QString& label)
{
    // Collects the indented block below the label and stops at the first line that is not
    // indented. For "pub:", "    04:ab:", "    cd", "ASN1 OID: ..." the pieces join to "04:ab:cd"
    // and the result is "04abcd". A label that does not occur gives an empty string.
    const QStringList lines = text.split('\n');
    QString value;
    bool in = false;
    for (const QString& line : lines) {
        // The colon belongs to the match, which is case-sensitive, so "P" finds "P:" and not
        // "pub:". What follows on the label's own line is ignored.
        if (line.startsWith(label + ":")) {
            in = true;
            continue;
        }
        if (in && line.startsWith("    "))
            value += line.trimmed();
        else if (in)
            break;
    }
    value.remove(':');
    // openssl puts a 00 byte before a number whose top bit is set, so 00:c3:... becomes c3....
    // Removing two digits at a time keeps the bytes aligned: 000a becomes 0a, not a.
    while (value.startsWith("00"))
        value.remove(0, 2);
    return value.toStdString();
}

// Keeps the parser together with the document it owns. The document pointer, and each node reached
// through it, is good only as long as this object lives.
struct Parsed {
    BoundedDomParser parser;
    DOMDocument* document = nullptr;
    explicit Parsed(const std::string& xml)
    {
        XmlRequest request;
        XmlContext context(request);
        SigningResult result;
        EXPECT_TRUE(context.parseXML(parser, "XML:" + xml, 1, result)) << result.errorMessage;
        document = parser.getDocument();
    }
};

// The SHA-1 thumbprint (lowercase hex) of the certificate the first KeyInfo of xml names, or
// "(none)".
std::string lookUp(const std::string& xml, bool storesOnly)
{
    // Only parses and looks up; the signature is not verified. "(no KeyInfo)" is kept apart from
    // "(none)" so that a document without the element is not taken for a failed look-up where
    // "(none)" is expected.
    Parsed parsed(xml);
    DOMNodeList* list = parsed.document->getElementsByTagNameNS(XMLChText(dsigNs), XMLChText("KeyInfo"));
    if (list->getLength() == 0)
        return "(no KeyInfo)";
    // The look-up returns a certificate the caller owns, or null when nothing matches.
    std::unique_ptr<Crypto::Certificate> found(
        findCertificateForKeyInfo(static_cast<DOMElement*>(list->item(0)), storesOnly, false));
    if (!found)
        return "(none)";
    const std::vector<unsigned char> hash = found->GetSHA1Hash();
    return XmlSigFixture::hex(std::string(hash.begin(), hash.end()));
}

}  // namespace

// Each row goes through the same steps: sign with its options, compare the shape of the KeyInfo,
// let xmlsec1 verify the file with only the root trusted, then change the content and expect
// xmlsec1 to fail.
TEST(KeyInfoWriter, EveryOptionCombinationVerifiesWithXmlsec1)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, false);
    const QString dir = TestEnv::makeDir("keyinfo");
    // Tells xmlsec1 that Id on X509Certificate is an ID. Without it the "#<id>" reference made by
    // option 35 could not be resolved.
    const QStringList x509Id = {"--id-attr:Id", QString(dsigNs) + ":X509Certificate"};
    // For KeyInfo that merely names the certificate. xmlsec1 finds no key in such a document and
    // must be handed the certificate, which still has to chain to the trusted root.
    const QStringList untrusted = {"--untrusted-pem", "SIGNER"};
    struct Case {
        const char* what;
        // The name the certificate is found by in the store, while signerFile is its name in the
        // test PKI, used for the PEM path.
        const char* signer;
        QString signerFile;
        // As the rows show, 19 writes the issuer and serial, 20 the subject name, 21 the
        // certificate, 22 the key value, 23 the key identifier and 24 the CRL. With 35 the
        // certificate is also referenced by the signature.
        std::set<int> options;
        std::string shape;
        QStringList extra;  // xmlsec1 arguments besides the trusted root; SIGNER: the signer's PEM
    };
    // Two ordering rules are pinned here. KeyValue precedes X509Data unless 19 or 20 is set: {21,
    // 22} starts with KeyValue, {19, 22} with X509Data. Inside X509Data the order is fixed and
    // does not follow the option numbers: the subject name (20) stands before the issuer and
    // serial (19).
    const Case cases[] = {
        {"certificate", "XML RSA Signer", "rsa", {21}, "X509Data(X509Certificate)", {}},
        {"RSA key value", "XML RSA Signer", "rsa", {22}, "KeyValue(RSAKeyValue)", {}},
        {"key value before X509Data without 19/20",
         "XML RSA Signer",
         "rsa",
         {21, 22},
         "KeyValue(RSAKeyValue) X509Data(X509Certificate)",
         {}},
        {"X509Data first with 20",
         "XML RSA Signer",
         "rsa",
         {20, 21, 22},
         "X509Data(X509SubjectName X509Certificate) KeyValue(RSAKeyValue)",
         {}},
        {"subject name", "XML RSA Signer", "rsa", {20}, "X509Data(X509SubjectName)", untrusted},
        {"issuer and serial", "XML RSA Signer", "rsa", {19}, "X509Data(X509IssuerSerial)", untrusted},
        {"subject key identifier", "XML RSA Signer", "rsa", {23}, "X509Data(X509SKI)", untrusted},
        {"everything, one line each",
         "XML RSA Signer",
         "rsa",
         {19, 20, 21, 22, 23, 24, 51},
         "X509Data(X509SubjectName X509IssuerSerial X509SKI X509Certificate X509CRL) KeyValue(RSAKeyValue)",
         {}},
        {"referenced certificate", "XML RSA Signer", "rsa", {21, 35}, "X509Data(X509Certificate)", x509Id},
        {"DSA", "XML DSA Signer", "dsa", {21, 22}, "KeyValue(DSAKeyValue) X509Data(X509Certificate)", {}},
        {"EC key value first", "XML EC Signer", "ec", {21, 22}, "KeyValue(ECKeyValue) X509Data(X509Certificate)", {}},
        {"EC after X509Data",
         "XML EC Signer",
         "ec",
         {19, 22},
         "X509Data(X509IssuerSerial) KeyValue(ECKeyValue)",
         untrusted},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Filled by storeCertificate and kept for the whole round, because the certificate is a
        // raw pointer that is not deleted here.
        std::unique_ptr<Crypto::CertStore> store;
        Crypto::Certificate* certificate = XmlSigFixture::storeCertificate(c.signer, store);
        ASSERT_NE(certificate, nullptr) << c.signer;
        XmlRequest request;
        request.options = c.options;
        const std::string xml = signWithKeyInfo(certificate, request);
        Parsed parsed(xml);
        EXPECT_EQ(keyInfoShape(parsed.document), c.shape) << c.what;

        const QString file = TestEnv::writeFile(dir + QString("/sig%1.xml").arg(n++), QByteArray::fromStdString(xml));
        QStringList args = {"--verify", "--trusted-pem", pki.cert("root")};
        // SIGNER becomes the PEM of this row's signer, so one list serves RSA and EC rows: for
        // "ec" the arguments end up as --untrusted-pem and the path of the ec certificate.
        for (const QString& extra : c.extra)
            args << (extra == "SIGNER" ? pki.cert(c.signerFile) : extra);
        args << file;
        QByteArray out, err;
        EXPECT_EQ(TestEnv::run("xmlsec1", args, &out, 60000, &err), 0) << c.what << "\n" << err.toStdString() << xml;

        // The oracle rejects a changed byte.
        QByteArray tampered = QByteArray::fromStdString(xml).replace("hello", "hellp");
        // Written over the same path so that args can be used unchanged. The altered text has the
        // same length and stays well-formed, so the difference lies in the digest and not in
        // parsing.
        TestEnv::writeFile(file, tampered);
        EXPECT_NE(TestEnv::run("xmlsec1", args, &out, 60000, &err), 0) << c.what;
    }
}

TEST(KeyInfoWriter, ValuesMatchOpensslsViewOfTheCertificate)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, false);
    // The store may go out of scope on return because only the signed text leaves the lambda. A
    // missing certificate is reported and gives an empty string.
    auto signedBy = [](const char* signer, std::set<int> options) {
        std::unique_ptr<Crypto::CertStore> store;
        Crypto::Certificate* certificate = XmlSigFixture::storeCertificate(signer, store);
        EXPECT_NE(certificate, nullptr);
        XmlRequest request;
        request.options = options;
        return certificate ? signWithKeyInfo(certificate, request) : std::string();
    };
    // Two steps, since openssl x509 can extract the public key but the field listing comes from
    // openssl pkey. The key goes through a .pub file in the PKI folder, and -pubin says that it
    // holds no private part.
    auto pkeyText = [&](const QString& name) {
        const QByteArray pub = NssTestPki::tool("openssl", {"x509", "-in", pki.cert(name), "-noout", "-pubkey"});
        const QString pubFile = TestEnv::writeFile(pki.folder + "/" + name + ".pub", pub);
        return QString::fromLatin1(NssTestPki::tool("openssl", {"pkey", "-pubin", "-in", pubFile, "-noout", "-text"}));
    };

    {
        Parsed rsa(signedBy("XML RSA Signer", {19, 20, 21, 22, 23}));
        // openssl prints "Modulus=C3...", in upper case and without a sign byte. Dropping the
        // eight characters of the prefix and lowering the case gives the form of hexOfBase64.
        const QString modulus =
            QString::fromLatin1(NssTestPki::tool("openssl", {"x509", "-in", pki.cert("rsa"), "-noout", "-modulus"}));
        EXPECT_EQ(hexOfBase64(firstText(rsa.document, "Modulus")),
                  modulus.trimmed().mid(QString("Modulus=").size()).toLower().toStdString());
        // AQAB is Base64 for the bytes 01 00 01, the usual exponent 65537.
        EXPECT_EQ(firstText(rsa.document, "Exponent"), "AQAB");
        // XML signatures write the serial number in decimal: 4096 is what openssl shows as 1000 in
        // hexadecimal.
        EXPECT_EQ(firstText(rsa.document, "X509SerialNumber"), "4096");
        EXPECT_EQ(firstText(rsa.document, "X509IssuerName"), "CN=XML Test Root");
        // Only the common name is compared, which leaves the other parts of the subject and their
        // order open.
        EXPECT_NE(firstText(rsa.document, "X509SubjectName").find("CN=XML RSA Signer"), std::string::npos);
        // Without option 51 the long Base64 texts are broken into lines; key values never.
        EXPECT_NE(firstText(rsa.document, "X509Certificate").find('\n'), std::string::npos);
        EXPECT_EQ(firstText(rsa.document, "Modulus").find('\n'), std::string::npos);
        // The output has a heading line and then the identifier as indented hex pairs with colons.
        // section('\n', 1) drops the heading, and the rest is brought to plain lowercase hex.
        const QByteArray ski =
            NssTestPki::tool("openssl", {"x509", "-in", pki.cert("rsa"), "-noout", "-ext", "subjectKeyIdentifier"});
        EXPECT_EQ(hexOfBase64(firstText(rsa.document, "X509SKI")),
                  QString::fromLatin1(ski).section('\n', 1).trimmed().remove(':').toLower().toStdString());
        Parsed oneLine(signedBy("XML RSA Signer", {21, 51}));
        EXPECT_EQ(firstText(oneLine.document, "X509Certificate").find('\n'), std::string::npos);
        // Comparing the decoded bytes with the DER file shows that the certificate is embedded
        // unchanged.
        const QByteArray der = pki.der("rsa");
        EXPECT_EQ(base64Decode(firstText(oneLine.document, "X509Certificate")),
                  std::vector<unsigned char>(der.begin(), der.end()));
    }
    {
        Parsed dsa(signedBy("XML DSA Signer", {22}));
        const QString text = pkeyText("dsa");
        const std::string p = hexOfBase64(firstText(dsa.document, "P"));
        EXPECT_EQ(p, opensslField(text, "P"));
        EXPECT_EQ(hexOfBase64(firstText(dsa.document, "Q")), opensslField(text, "Q"));
        EXPECT_EQ(hexOfBase64(firstText(dsa.document, "G")), opensslField(text, "G"));
        // The public value is called Y in the XML and "pub" in openssl's listing.
        EXPECT_EQ(hexOfBase64(firstText(dsa.document, "Y")), opensslField(text, "pub"));
        // opensslField returns an empty string for a label it does not find, and two empty strings
        // would compare equal above.
        EXPECT_FALSE(p.empty());
    }
    {
        Parsed ec(signedBy("XML EC Signer", {22}));
        const QString text = pkeyText("ec");
        // The object identifier of the curve P-256.
        EXPECT_EQ(attributeOf(ec.document, "NamedCurve", "URI"), "urn:oid:1.2.840.10045.3.1.7");
        // The point is compared whole. Its uncompressed form begins with the byte 04, so
        // opensslField strips nothing from it.
        EXPECT_EQ(hexOfBase64(firstText(ec.document, "PublicKey")), opensslField(text, "pub"));
    }
}

TEST(KeyInfoWriter, ReferencedCertificatesGetFreshIds)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, false);
    std::unique_ptr<Crypto::CertStore> store;
    Crypto::Certificate* certificate = XmlSigFixture::storeCertificate("XML RSA Signer", store);
    ASSERT_NE(certificate, nullptr);
    // Both rounds sign with the same certificate, so two entries at the end prove that the Id is
    // not derived from it.
    std::set<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        XmlRequest request;
        request.options = {21, 35, VAXEL_OPTION_SHA512};
        Parsed parsed(signWithKeyInfo(certificate, request));
        const std::string id = attributeOf(parsed.document, "X509Certificate", "Id");
        ids.insert(id);
        DOMNodeList* references = parsed.document->getElementsByTagNameNS(XMLChText(dsigNs), XMLChText("Reference"));
        // The first reference is the one to the whole document made by signWithKeyInfo, the second
        // the one option 35 adds for the certificate.
        ASSERT_EQ(references->getLength(), 2u);
        auto* second = static_cast<DOMElement*>(references->item(1));
        EXPECT_EQ(utf8Text(second->getAttribute(XMLChText("URI"))), "#" + id);
        EXPECT_FALSE(second->hasAttribute(XMLChText("Type")));
        EXPECT_EQ(attributeOf(parsed.document, "DigestMethod", "Algorithm"), "http://www.w3.org/2001/04/xmlenc#sha256");
    }
    EXPECT_EQ(ids.size(), 2u);
    // 36 characters of uppercase hex digits and hyphens, the length of a UUID in text form.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F-]{36}$").match(QString::fromStdString(*ids.begin())).hasMatch());

    // Without a signature the element still gets its Id, but no reference is made.
    XmlRequest request;
    XmlContext context(request);
    BoundedDomParser parser;
    SigningResult parsed;
    ASSERT_TRUE(context.parseXML(parser, "XML:<doc/>", 1, parsed));
    XSECProvider provider;
    DSIGSignature* signature = provider.newSignature();
    // The signature has to be in the document for attributeOf to find the certificate element
    // below. It is never signed.
    parser.getDocument()->getDocumentElement()->appendChild(signature->createBlankSignature(
        parser.getDocument(), DSIGConstants::s_unicodeStrURIC14N_NOC, DSIGConstants::s_unicodeStrURIRSA_SHA256));
    std::vector<unsigned char> der;
    ASSERT_TRUE(certificate->GetEncoded(der));
    appendReferencedX509Certificate(appendKeyInfoX509Data(signature), XMLChText(base64Encode(der)), nullptr, 1, "Id");
    // Nothing in this part calls createReference, so an entry here could only come from
    // appendReferencedX509Certificate.
    EXPECT_EQ(signature->getReferenceList()->getSize(), 0u);
    // The length also proves that the element exists, since "(none)" has only 6 characters.
    EXPECT_EQ(attributeOf(parser.getDocument(), "X509Certificate", "Id").size(), 36u);
    provider.releaseSignature(signature);
}

// KeyInfo forms written by xmlsec1 --sign name the right certificate in each kind of store.
TEST(KeyInfoLookup, FindsTheCertificateXmlsec1NamesInEveryStore)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, true);
    // Issued after the stores were filled: it chains to the same root as the others, but only its
    // files exist.
    pki.issue("root", "outsider", "/CN=XML Outsider/O=Zentrel Test/C=SI", "rsa");
    const QString dir = TestEnv::makeDir("lookup");
    // The elements are left empty on purpose: xmlsec1 fills them from the signer's key and
    // certificate when it signs. The key of each entry also goes into the file names.
    const std::map<QString, QString> templates = {
        {"certificate", "<X509Data><X509Certificate/></X509Data>"},
        {"issuer-serial", "<X509Data><X509IssuerSerial/></X509Data>"},
        {"subject", "<X509Data><X509SubjectName/></X509Data>"},
        {"ski", "<X509Data><X509SKI/></X509Data>"},
        {"key-value", "<KeyValue/>"},
    };
    auto signedByXmlsec1 = [&](const QString& signer, const QString& form) {
        const QString templ = QString(
                                  "<doc><data>x</data><Signature xmlns=\"%1\"><SignedInfo><CanonicalizationMethod "
                                  "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
                                  "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference "
                                  "URI=\"\"><Transforms><Transform "
                                  "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></"
                                  "Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                                  "<DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo>%2</KeyInfo>"
                                  "</Signature></doc>")
                                  .arg(dsigNs, templates.at(form));
        const QString in = TestEnv::writeFile(dir + "/" + signer + "-" + form + ".tmpl", templ.toUtf8());
        const QString out = dir + "/" + signer + "-" + form + ".xml";
        // The certificate follows the key after a comma, which attaches it to the key. Without it
        // xmlsec1 would have nothing to fill the X509Data forms from.
        NssTestPki::tool("xmlsec1",
                         {"--sign", "--privkey-pem", pki.key(signer) + "," + pki.cert(signer), "--output", out, in});
        return TestEnv::readFile(out).toStdString();
    };
    // Three signers in five forms make 15 documents, and each is looked up with and without the
    // embedded certificate as a fallback.
    for (const QString signer : {"rsa", "nss", "token"}) {
        for (const auto& [form, unused] : templates) {
            const std::string xml = signedByXmlsec1(signer, form);
            EXPECT_EQ(lookUp(xml, false), pki.sha1(signer)) << signer.toStdString() << " " << form.toStdString();
            // Keys from the stores are found without the embedded fallback too.
            EXPECT_EQ(lookUp(xml, true), pki.sha1(signer)) << signer.toStdString() << " " << form.toStdString();
        }
    }
    // A certificate no store holds: only the embedded X509Certificate, and not for stores-only.
    EXPECT_EQ(lookUp(signedByXmlsec1("outsider", "certificate"), false), pki.sha1("outsider"));
    EXPECT_EQ(lookUp(signedByXmlsec1("outsider", "certificate"), true), "(none)");
    // A subject name or a bare key value brings no certificate along, so there is nothing to fall
    // back on even when that is allowed.
    EXPECT_EQ(lookUp(signedByXmlsec1("outsider", "subject"), false), "(none)");
    EXPECT_EQ(lookUp(signedByXmlsec1("outsider", "key-value"), false), "(none)");
}

// An EC key that pk12util put into the NSS database: its signature carries the key value,
// xmlsec1 verifies it, and the key value alone names the certificate again.
TEST(KeyInfoWriter, EcKeyOfTheNssDatabase)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, true);
    std::unique_ptr<Crypto::CertStore> store(BrevantaLib::platform(3)->CreateCertStore());
    ASSERT_TRUE(store->Open(0));
    Crypto::Certificate* signer = nullptr;
    // After a match the loop still calls Next() once before its condition ends it, so it relies on
    // a certificate staying valid when the store moves on.
    for (Crypto::Certificate* c = store->First(); c && !signer; c = store->Next())
        if (c->GetDisplayName() == "XML NSS EC Signer")
            signer = c;
    ASSERT_NE(signer, nullptr);

    XmlRequest withCertificate;
    withCertificate.options = {VAXEL_OPTION_INCLUDE_CERT, VAXEL_OPTION_INCLUDE_PUB_KEY};
    const std::string xml = signWithKeyInfo(signer, withCertificate);
    // The temporary lives until the end of the full expression, and keyInfoShape returns a string
    // of its own, so no node is used after its parser is gone.
    EXPECT_EQ(keyInfoShape(Parsed(xml).document), "KeyValue(ECKeyValue) X509Data(X509Certificate)");
    const QString file = TestEnv::writeFile(TestEnv::makeDir("nss-ec") + "/signed.xml", QByteArray::fromStdString(xml));
    QByteArray out, err;
    EXPECT_EQ(TestEnv::run("xmlsec1", {"--verify", "--trusted-pem", pki.cert("root"), file}, &out, 60000, &err), 0)
        << err.toStdString();

    // With the key value alone there is no X509Data to match by name, serial or identifier. The
    // look-up has only the curve and the point.
    XmlRequest keyValueOnly;
    keyValueOnly.options = {VAXEL_OPTION_INCLUDE_PUB_KEY};
    const std::string bare = signWithKeyInfo(signer, keyValueOnly);
    Parsed parsed(bare);
    EXPECT_EQ(keyInfoShape(parsed.document), "KeyValue(ECKeyValue)");
    EXPECT_EQ(attributeOf(parsed.document, "NamedCurve", "URI"), "urn:oid:1.2.840.10045.3.1.7");
    EXPECT_EQ(lookUp(bare, false), pki.sha1("nssec"));
}

// Key values as our signatures write them name their certificate in the folder store: RSA,
// DSA and EC on both curves. DSA and EC keys cannot decrypt, so the stores-only look-up of
// decryption passes them by; a changed point names nothing.
TEST(KeyInfoLookup, FindsTheCertificateOfEachKindOfKeyValue)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, false);
    struct Case {
        const char* signer;
        QString name;
        const char* element;
        bool storesOnly;  // found by the look-up for decryption too
    };
    const Case cases[] = {{"XML RSA Signer", "rsa", "RSAKeyValue", true},
                          {"XML DSA Signer", "dsa", "DSAKeyValue", false},
                          {"XML EC Signer", "ec", "ECKeyValue", false},
                          {"XML EC384 Signer", "ec384", "ECKeyValue", false}};
    for (const Case& c : cases) {
        std::unique_ptr<Crypto::CertStore> store;
        Crypto::Certificate* certificate = XmlSigFixture::storeCertificate(c.signer, store);
        ASSERT_NE(certificate, nullptr) << c.signer;
        XmlRequest request;
        request.options = {VAXEL_OPTION_INCLUDE_PUB_KEY};
        const std::string xml = signWithKeyInfo(certificate, request);
        // Makes sure that the look-ups below are given the kind of key value this row is about.
        ASSERT_NE(xml.find(c.element), std::string::npos) << c.signer;
        EXPECT_EQ(lookUp(xml, false), pki.sha1(c.name)) << c.signer;
        EXPECT_EQ(lookUp(xml, true), c.storesOnly ? pki.sha1(c.name) : "(none)") << c.signer;
    }

    std::unique_ptr<Crypto::CertStore> store;
    XmlRequest request;
    request.options = {VAXEL_OPTION_INCLUDE_PUB_KEY};
    std::string xml = signWithKeyInfo(XmlSigFixture::storeCertificate("XML EC Signer", store), request);
    // "PublicKey>" has 10 characters, so adding 20 lands on the eleventh Base64 character of the
    // point. It carries bits 60 to 65, in bytes 7 and 8, well behind the leading 04 byte: a
    // coordinate changes and not the marker of the point's form.
    const size_t point = xml.find("PublicKey>") + 20;
    // Swapping between A and B always changes the character and keeps the text valid Base64 of the
    // same length, so the look-up gets a readable value that matches no certificate.
    xml[point] = xml[point] == 'A' ? 'B' : 'A';
    EXPECT_EQ(lookUp(xml, false), "(none)");
}
