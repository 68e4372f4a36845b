// XAdES signing: every signature type with keys from the folder store, NSS and a softhsm2
// token, checked by xmlsec1; identifiers, the property tree, input checks and references.
// Samples stay in build/test-artifacts/xades/.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "crypto/BoundedDomParser.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

namespace {

const QString artifacts = QString(ZENTREL_BINARY_DIR) + "/test-artifacts/xades";
// In the node paths below, "X;" signs the whole document, "0;X;" the first item and "1;X;" the
// second; "5;X;" points past the last child and is refused.
const char* const document = "<doc><item>one</item><item>two</item></doc>";

// Each call builds a new XmlContext from its own copy of the request, so a test can change its
// request and sign again. The signer may be null when the request carries an HMAC password.
SigningResult sign(XmlRequest request, Crypto::Certificate* signer)
{
    XmlContext context(request);
    return context.signXades(signer);
}

// xmllint's answer to an XPath query (local-name() tests keep it free of prefixes).
std::string xpath(const std::string& xml, const QString& query)
{
    // The same file is overwritten by each call, so a query runs on the text just passed in. The
    // exit code is not looked at: a query that fails shows up as a result that differs from the
    // expected one.
    const QString file = TestEnv::writeFile(TestEnv::root() + "/xpath.xml", QByteArray::fromStdString(xml));
    QByteArray out;
    TestEnv::run("xmllint", {"--xpath", query, file}, &out);
    return out.trimmed().toStdString();
}

// For example, el("Cert") gives *[local-name()='Cert'], which matches with the ds or xades prefix
// or with none. Because such a step ignores the namespace, tests that care about it ask for
// namespace-uri() separately.
QString el(const char* name)
{
    return QString("*[local-name()='%1']").arg(name);
}

// Sets up keys and certificates for each test, finds signers in the folder or NSS stores and has
// xmlsec1 judge the signed output, so that the signing code is not checked by itself.
class XadesSigningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, withNss());
        QDir().mkpath(artifacts);
        // QFile::copy does not overwrite, so the root certificate left by an earlier test has to
        // go first; otherwise ca.pem would not belong to the samples written now.
        QFile::remove(artifacts + "/ca.pem");
        QFile::copy(pki.cert("root"), artifacts + "/ca.pem");
    }
    // Read by SetUp, which runs after the whole object is built, so the override in a derived
    // fixture takes effect; in the constructor of this class it would not.
    virtual bool withNss() const { return false; }

    Crypto::Certificate* folderCertificate(const std::string& name)
    {
        // The store goes into a new slot of the stores member and so lives until the test ends.
        // Adding more slots may move the smart pointers but not the stores they point to, so
        // certificates found earlier stay usable.
        return XmlSigFixture::storeCertificate(name, stores.emplace_back());
    }

    // Returns null when the store does not open or holds no certificate with that display name;
    // callers check for it before signing.
    Crypto::Certificate* nssCertificate(const std::string& name)
    {
        // Kept in the member and not in a local variable, because the certificate returned is a
        // plain pointer that comes from this store. The reference is valid through the loop since
        // nothing is added to the vector meanwhile.
        auto& store = stores.emplace_back(BrevantaLib::platform(3)->CreateCertStore());
        if (!store->Open(0))
            return nullptr;
        for (Crypto::Certificate* c = store->First(); c; c = store->Next())
            if (c->GetDisplayName() == name)
                return c;
        return nullptr;
    }

    // Saves xml as an artifact and runs xmlsec1 --verify on it; 0 when valid.
    int xmlsec1(const std::string& xml, const QString& name, const QStringList& extra = {})
    {
        // Calls with the same name overwrite each other's sample, so a loop that should leave one
        // file for each case must vary the name.
        const QString file = TestEnv::writeFile(artifacts + "/" + name + ".xml", QByteArray::fromStdString(xml));
        // Without a document type xmlsec1 does not know which attributes are identifiers. Each
        // --id-attr:Id names one element, with its namespace where it has one, whose Id may be the
        // target of a "#..." reference; a signed element missing from this list would make a good
        // signature fail.
        QStringList args = {"--verify",
                            "--trusted-pem",
                            pki.cert("root"),
                            "--id-attr:Id",
                            QString(XmlNames::xades132) + ":SignedProperties",
                            "--id-attr:Id",
                            QString(XmlNames::xades111) + ":SignedProperties",
                            "--id-attr:Id",
                            "item",
                            "--id-attr:Id",
                            "doc",
                            "--id-attr:Id",
                            "Object",
                            "--id-attr:Id",
                            QString(XmlNames::dsig) + ":Object"};
        // The file comes last, after the extra options, as xmlsec1 expects its options before the
        // file name.
        args << extra << file;
        QByteArray out, err;
        const int code = TestEnv::run("xmlsec1", args, &out, 60000, &err);
        // Kept from the error stream so that a failing check can print why xmlsec1 refused the
        // signature.
        lastOutput = err.toStdString();
        return code;
    }

    XmlSigFixture::Pki pki;
    // Owns the stores behind the plain certificate pointers that the two helpers return; clearing
    // it in the middle of a test would cut them off from their store.
    std::vector<std::unique_ptr<Crypto::CertStore>> stores;
    std::string lastOutput;
};

// A separate fixture, so that the tests without NSS signers are set up without NSS.
class XadesSigningStoresTest : public XadesSigningTest {
protected:
    bool withNss() const override { return true; }
};

}  // namespace

// Signs with each mix of signature type, key, store and options, expects xmlsec1 to accept the
// result, then changes a little of the signed content and expects a refusal. The second half shows
// that the references really cover that content.
TEST_F(XadesSigningStoresTest, EverySignatureTypeVerifiesWithXmlsec1)
{
    // The content need not be a real PDF: a detached signature digests the bytes of the file as
    // they are.
    const QString pdf = TestEnv::writeFile(TestEnv::makeDir("inputs") + "/contract.pdf", "%PDF-1.4 not really\n");
    const QString xmlFile = TestEnv::writeFile(TestEnv::root() + "/inputs/order.xml", document);
    struct Case {
        const char* name;   // artifact name
        const char* store;  // folder, nss
        const char* signer;
        int contentType;
        std::string input;
        // Left empty for Base64 input and for the files that are not XML, which are signed as a
        // whole.
        std::vector<std::string> nodePaths;
        std::set<int> options;
        // Null for the detached files, whose content is not in the signature; there the file
        // itself is changed.
        const char* tamper;  // text of the signed content whose second byte a test changes
    };
    const Case cases[] = {
        {"enveloped-bes",
         "folder",
         "XML RSA Signer",
         1,
         std::string("XML:") + document,
         {"X;"},
         {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256},
         ">one<"},
        {"enveloped-node-ec-sha512",
         "folder",
         "XML EC Signer",
         1,
         std::string("XML:") + document,
         {"1;X;"},
         {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADESV2_BES, VAXEL_OPTION_SHA512},
         ">two<"},
        {"enveloped-file-sha1",
         "folder",
         "XML RSA Signer",
         0,
         xmlFile.toStdString(),
         {"X;"},
         {SIG_TYPE_ENVELOPED, VAXEL_OPTION_INCLUDE_CERT},
         ">two<"},
        {"enveloping-xml-eslog",
         "folder",
         "XML RSA Signer",
         1,
         std::string("XML:") + document,
         {"X;"},
         {SIG_TYPE_ENVELOPING, VAXEL_OPTION_XADES_ESLOG, VAXEL_OPTION_INCLUDE_CERT, VAXEL_OPTION_SHA256},
         ">one<"},
        {"enveloping-base64",
         "folder",
         "XML EC Signer",
         1,
         "BASE64:SGVsbG8s\r\nIHdvcmxkIQ==",
         {},
         {SIG_TYPE_ENVELOPING, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256},
         "SGVsbG8s"},
        {"detached-pdf",
         "folder",
         "XML RSA Signer",
         0,
         pdf.toStdString(),
         {},
         {SIG_TYPE_DETACHED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256},
         nullptr},
        {"detached-node",
         "folder",
         "XML EC Signer",
         1,
         std::string("XML:") + document,
         {"0;X;"},
         {SIG_TYPE_DETACHED, VAXEL_OPTION_XADES_BES, VAXEL_EXCLUSIVE_CANON, VAXEL_OPTION_PRETTY_PRINT},
         ">one<"},
        {"enveloped-nss",
         "nss",
         "XML NSS Signer",
         1,
         std::string("XML:") + document,
         {"X;"},
         {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256},
         ">one<"},
        {"enveloped-dsa-key-value",
         "folder",
         "XML DSA Signer",
         1,
         std::string("XML:") + document,
         {"X;"},
         {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256, VAXEL_OPTION_INCLUDE_PUB_KEY},
         ">one<"},
        {"enveloping-dsa-token",
         "nss",
         "XML DSA Token Signer",
         1,
         std::string("XML:") + document,
         {"X;"},
         {SIG_TYPE_ENVELOPING, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_INCLUDE_CERT},
         ">one<"},
        {"detached-token",
         "nss",
         "XML Token Signer",
         0,
         pdf.toStdString(),
         {},
         {SIG_TYPE_DETACHED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA512},
         nullptr},
    };
    for (const Case& c : cases) {
        Crypto::Certificate* signer =
            std::string(c.store) == "nss" ? nssCertificate(c.signer) : folderCertificate(c.signer);
        ASSERT_NE(signer, nullptr) << c.signer;
        XmlRequest request;
        // Type 1 takes the input from bytes, with its "XML:" or "BASE64:" mark, and type 0 takes a
        // path from files. The line below fills the matching list.
        request.contentType = c.contentType;
        (c.contentType == 1 ? request.bytes : request.files) = {c.input};
        request.xmlNodePaths = c.nodePaths;
        request.options = c.options;
        const SigningResult result = sign(request, signer);
        ASSERT_EQ(result.error, 1) << c.name << ": " << result.errorMessage;
        EXPECT_EQ(xmlsec1(result.result, c.name), 0) << c.name << "\n" << lastOutput << "\n" << result.result;

        // One changed byte of the signed content (or of the signed file) makes it fail.
        if (c.tamper) {
            std::string tampered = result.result;
            // The text is searched with its angle brackets, so the match is the element's content
            // and not the same letters elsewhere.
            const size_t at = tampered.find(c.tamper);
            ASSERT_NE(at, std::string::npos) << c.name;
            // Flipping the lowest bit keeps the document well formed: ">one<" becomes ">nne<",
            // ">two<" becomes ">uwo<", and in the Base64 text "SG" becomes "SF". The refusal then
            // comes from the digest and not from a parse error.
            tampered[at + 1] ^= 1;
            EXPECT_NE(xmlsec1(tampered, QString(c.name) + "-tampered"), 0) << c.name;
        } else {
            // The signature points to the file by its URI, so xmlsec1 reads it again while
            // verifying. The new text has the same length and differs in one letter, y against Y.
            TestEnv::writeFile(pdf, "%PDF-1.4 not reallY\n");
            EXPECT_NE(xmlsec1(result.result, QString(c.name) + "-changed-file"), 0) << c.name;
            // Put back for the later case that signs the same file. If the changed text stayed,
            // that case would sign it, and writing it once more would change nothing.
            TestEnv::writeFile(pdf, "%PDF-1.4 not really\n");
        }
    }
}

// An XML-DSig DSA signature value holds r and s of 160 bits each, so XML signatures take DSA
// keys with a 160-bit Q only. A longer Q (OpenSSL's 2048-bit keys have one) is refused before
// the key is used; a 1024/160 key still signs.
TEST_F(XadesSigningTest, DsaKeysSignWithA160BitQOnly)
{
    // Added before folderCertificate looks for the signer below, as that lookup needs the key to
    // be in the store already.
    NssTestPki::addToUserStore(pki, "MY", "dsa2048", true);
    XmlRequest request;
    request.contentType = 1;
    request.bytes = {std::string("XML:") + document};
    request.xmlNodePaths = {"X;"};
    request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256};

    Crypto::Certificate* longQ = folderCertificate("XML DSA 2048 Signer");
    Crypto::Certificate* shortQ = folderCertificate("XML DSA Signer");
    ASSERT_TRUE(longQ && shortQ);

    // The message gives the length of Q that was found, 256 bits, and no output is returned with
    // the error.
    const SigningResult refused = sign(request, longQ);
    EXPECT_EQ(refused.error, -6);
    EXPECT_EQ(refused.errorMessage, "XML signatures take DSA keys with a 160-bit Q only; this key's Q has 256 bits");
    EXPECT_TRUE(refused.result.empty());

    // The same request with the other key succeeds, so the refusal above came from the key and not
    // from the options.
    const SigningResult made = sign(request, shortQ);
    ASSERT_EQ(made.error, 1) << made.errorMessage;
    EXPECT_EQ(xmlsec1(made.result, "enveloped-dsa-1024"), 0) << lastOutput;
}

// With no certificate the key is the password itself, and xmlsec1 verifies with the same bytes
// read from a file.
TEST_F(XadesSigningTest, HmacSignaturesUseThePasswordBytes)
{
    // Exactly the six bytes of the password: a line break at the end would become part of the key
    // and the check would fail.
    const QString keyFile = TestEnv::writeFile(TestEnv::root() + "/hmac.key", "secret");
    // The second password is 14 bytes long, 6 for "secret", the zero byte and 7 for "ignored"; the
    // explicit length keeps what follows the zero. Both must verify with the key "secret", so the
    // key ends at the first zero byte.
    for (const std::string& password : {std::string("secret"), std::string("secret\0ignored", 14)}) {
        XmlRequest request;
        request.contentType = 1;
        request.bytes = {std::string("XML:") + document};
        request.xmlNodePaths = {"X;"};
        request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SHA256};
        request.hmacPassword = password;
        const SigningResult result = sign(request, nullptr);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        // There is no certificate or public key to describe, so the signature must carry no
        // KeyInfo at all.
        EXPECT_EQ(result.result.find("KeyInfo"), std::string::npos);
        EXPECT_NE(result.result.find("xmldsig-more#hmac-sha256"), std::string::npos);
        EXPECT_EQ(xmlsec1(result.result, "hmac", {"--hmackey", keyFile}), 0) << lastOutput;
    }
    // XAdES needs a certificate: the reference to the missing SignedProperties fails signing.
    XmlRequest request;
    request.contentType = 1;
    request.bytes = {std::string("XML:") + document};
    request.xmlNodePaths = {"X;"};
    request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES};
    request.hmacPassword = "secret";
    EXPECT_EQ(sign(request, nullptr).error, -6);
}

// Signs the two items under each of the three XAdES options and walks the resulting tree: its
// namespace, the certificate's digest, the policy, the data formats and the signing time. What
// must differ between the options is in the table; the rest must be alike.
TEST_F(XadesSigningTest, PropertyTreeFollowsTheOptions)
{
    Crypto::Certificate* signer = folderCertificate("XML RSA Signer");
    ASSERT_NE(signer, nullptr);
    // The expected digest is made with openssl and Qt from the certificate file, so it does not
    // depend on the code under test. CertDigest covers the DER bytes, hence the conversion from
    // PEM.
    const QByteArray der = NssTestPki::tool("openssl", {"x509", "-in", pki.cert("rsa"), "-outform", "DER"});
    const std::string certDigest = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64().toStdString();
    const QString props = "//" + el("QualifyingProperties");
    const QString sigProps = props + "/" + el("SignedProperties") + "/" + el("SignedSignatureProperties");

    struct Case {
        int version;  // 49, 50 or 42
        // The namespace of DigestMethod inside CertDigest: the older 1.1.1 form has it in the
        // XAdES namespace itself, the other two in that of XML signatures.
        const char* digestNamespace;
        bool issuerSerial;
        const char* certificateElement;
    };
    const Case cases[] = {{VAXEL_OPTION_XADES_BES, XmlNames::dsig, true, "SigningCertificate"},
                          {VAXEL_OPTION_XADESV2_BES, XmlNames::dsig, false, "SigningCertificateV2"},
                          {VAXEL_OPTION_XADES_ESLOG, XmlNames::xades111, true, "SigningCertificate"}};
    for (const Case& c : cases) {
        XmlRequest request;
        request.contentType = 1;
        request.bytes = {std::string("XML:") + document};
        // One string with two paths, each ended by "X;", gives two data references. The reference
        // to the signed properties follows them as the third.
        request.xmlNodePaths = {"0;X;1;X;"};
        request.options = {SIG_TYPE_ENVELOPED, c.version, VAXEL_OPTION_INCLUDE_CERT};
        const SigningResult result = sign(request, signer);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        const std::string& xml = result.result;
        const std::string ns = c.version == VAXEL_OPTION_XADES_ESLOG ? XmlNames::xades111 : XmlNames::xades132;
        EXPECT_EQ(xpath(xml, "namespace-uri(" + props + ")"), ns);
        // Target must be "#" and the signature's own Id, which ties the properties to this
        // signature.
        EXPECT_EQ(xpath(xml, "string(" + props + "/@Target)"),
                  "#" + xpath(xml, "string(//" + el("Signature") + "/@Id)"));
        // The second child is the certificate element, after the signing time. name() includes the
        // prefix, so "xades:" is checked as well.
        EXPECT_EQ(xpath(xml, "name(" + sigProps + "/*[2])"), std::string("xades:") + c.certificateElement);
        const QString cert = sigProps + "/*[2]/" + el("Cert");
        EXPECT_EQ(xpath(xml, "string(" + cert + "/" + el("CertDigest") + "/" + el("DigestValue") + ")"), certDigest);
        EXPECT_EQ(xpath(xml, "namespace-uri(" + cert + "/" + el("CertDigest") + "/" + el("DigestMethod") + ")"),
                  c.digestNamespace);
        // The V2 element leaves the issuer and serial number out, so the count is 0 there and 1
        // for the other two.
        EXPECT_EQ(xpath(xml, "count(" + cert + "/" + el("IssuerSerial") + ")"), c.issuerSerial ? "1" : "0");
        if (c.issuerSerial) {
            EXPECT_EQ(xpath(xml, "string(" + cert + "/" + el("IssuerSerial") + "/" + el("X509SerialNumber") + ")"),
                      "4096");
        }
        EXPECT_EQ(xpath(xml, "count(" + sigProps + "/" + el("SignaturePolicyIdentifier") + "/" +
                                 el("SignaturePolicyImplied") + ")"),
                  "1");
        // One DataObjectFormat per data reference, in reference order.
        const QString formats = props + "//" + el("DataObjectFormat");
        EXPECT_EQ(xpath(xml, "count(" + formats + ")"), "2");
        // In XPath, //x[1] means the first x within its parent, not within the document. It works
        // here because the references are all children of one SignedInfo.
        EXPECT_EQ(xpath(xml, "string(" + formats + "[1]/@ObjectReference)"),
                  "#" + xpath(xml, "string(//" + el("Reference") + "[1]/@Id)"));
        EXPECT_EQ(xpath(xml, "string(" + formats + "[2]/" + el("MimeType") + ")"), "text/xml");
        // The third reference covers the signed properties, and its Type tells a verifier so; the
        // 1.1.1 form has an address of its own.
        EXPECT_EQ(xpath(xml, "string(//" + el("Reference") + "[3]/@Type)"),
                  c.version == VAXEL_OPTION_XADES_ESLOG ? "http://uri.etsi.org/01903/v1.1.1#SignedProperties"
                                                        : "http://uri.etsi.org/01903#SignedProperties");
        // The signing time is now, in UTC.
        const std::string time = xpath(xml, "string(" + sigProps + "/" + el("SigningTime") + ")");
        const QDateTime when = QDateTime::fromString(QString::fromStdString(time), Qt::ISODateWithMs);
        // Date and time to the second take 19 characters and ".000Z" the other 5, 24 in all. The
        // milliseconds are written as zeros, not measured.
        EXPECT_TRUE(time.size() == 24 && time.substr(19) == ".000Z") << time;
        // Allows half a minute either way, since signing and the queries above take time.
        // Comparing with UTC catches a local time marked as Z.
        EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTimeUtc())), 30) << time;
        EXPECT_EQ(xmlsec1(xml, QString("properties-%1").arg(c.version)), 0) << lastOutput;
    }
}

// By default one counter numbers the identifiers whatever their prefix, so they are unique by
// number alone. With the GUID option they share one value and differ in its first group.
TEST_F(XadesSigningTest, IdentifiersShareOneCounterOrOneWatermark)
{
    Crypto::Certificate* signer = folderCertificate("XML RSA Signer");
    const QString pdf = TestEnv::writeFile(TestEnv::makeDir("ids") + "/a.pdf", "data");
    XmlRequest request;
    request.files = {pdf.toStdString()};
    request.options = {SIG_TYPE_DETACHED, VAXEL_OPTION_XADES_BES};
    std::string xml = sign(request, signer).result;
    // The numbers follow the order in which the parts are made: signature 1, signed properties 2,
    // data reference 3.
    EXPECT_EQ(xpath(xml, "string(//" + el("Signature") + "/@Id)"), "Signature-1");
    EXPECT_EQ(xpath(xml, "string(//" + el("SignedProperties") + "/@Id)"), "xades-sig-props-2");
    EXPECT_EQ(xpath(xml, "string(//" + el("Reference") + "[1]/@Id)"), "xades-ref-3");
    EXPECT_EQ(xpath(xml, "string(//" + el("Reference") + "[1]/@URI)"), "file://" + pdf.toStdString());
    // A detached signature over a file has no document to sit in, so it gets a root element of its
    // own.
    EXPECT_EQ(xpath(xml, "name(/*)"), "ROOT");

    request.options.insert(VAXEL_OPTION_GUID_FOR_ID);
    xml = sign(request, signer).result;
    std::vector<std::string> ids = {xpath(xml, "string(//" + el("Signature") + "/@Id)"),
                                    xpath(xml, "string(//" + el("SignedProperties") + "/@Id)"),
                                    xpath(xml, "string(//" + el("Reference") + "[1]/@Id)")};
    // The first capture is the group of eight digits, the second the remaining four groups. The
    // pattern is tied to the end of the text, so any prefix before the GUID will do.
    const QRegularExpression shape("-([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$");
    std::set<std::string> firsts, lasts;
    for (const std::string& id : ids) {
        const auto match = shape.match(QString::fromStdString(id));
        ASSERT_TRUE(match.hasMatch()) << id;
        firsts.insert(match.captured(1).toStdString());
        lasts.insert(match.captured(2).toStdString());
    }
    // Three different first groups and one common remainder: the identifiers vary the first eight
    // digits of a single GUID.
    EXPECT_EQ(firsts.size(), 3u);
    EXPECT_EQ(lasts.size(), 1u);

    // sigId names the signature (attribute by option 34); option 38 adds "Id" attributes.
    XmlRequest named;
    named.contentType = 1;
    named.bytes = {std::string("XML:") + document};
    named.xmlNodePaths = {"X;"};
    named.sigId = {"my-signature"};
    named.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SMALL_ID, VAXEL_OPTION_SET_DEFAULT_IDS};
    xml = sign(named, signer).result;
    // The lower-case attribute applies to the signature only; SignedInfo and SignatureValue below
    // keep "Id". Their numbers start at 2 even though the signature has a given name.
    EXPECT_EQ(xpath(xml, "string(//" + el("Signature") + "/@id)"), "my-signature");
    EXPECT_EQ(xpath(xml, "string(//" + el("SignedInfo") + "/@Id)"), "SignedInfo-2");
    EXPECT_EQ(xpath(xml, "string(//" + el("SignatureValue") + "/@Id)"), "SignatureValue-3");
}

// The names made for a parsed document pass over every identifier it carries: given, written
// "id", defaulted by its document type, or inside an entity's replacement text.
TEST_F(XadesSigningTest, MadeIdentifiersPassOverThoseTheDocumentCarries)
{
    Crypto::Certificate* signer = folderCertificate("XML RSA Signer");
    XmlRequest request;
    request.contentType = 1;
    // The counter runs on while it skips taken names. Signature-1 and the defaulted Signature-2
    // are taken, so the signature gets 3. The properties come next at 4, past the taken 3, and the
    // reference moves from 5, used inside the entity, to 6. A longer name such as xades-ref-4x
    // does not block a number.
    request.bytes = {
        "XML:<!DOCTYPE doc [<!ENTITY inner \"<x Id='xades-ref-5'/>\">"
        "<!ATTLIST d Id CDATA \"Signature-2\">]>"
        "<doc><a Id=\"Signature-1\"/><d/><b id=\"xades-sig-props-3\"/>&inner;<e Id=\"xades-ref-4x\"/></doc>"};
    request.xmlNodePaths = {"X;"};
    request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_INCLUDE_CERT};
    const SigningResult result = sign(request, signer);
    ASSERT_EQ(result.error, 1) << result.errorMessage;
    const std::string& xml = result.result;
    EXPECT_EQ(xpath(xml, "string(//" + el("Signature") + "/@Id)"), "Signature-3") << xml;
    EXPECT_EQ(xpath(xml, "string(//" + el("SignedProperties") + "/@Id)"), "xades-sig-props-4") << xml;
    EXPECT_EQ(xpath(xml, "string(//" + el("Reference") + "[1]/@Id)"), "xades-ref-6") << xml;
}

// Requests that cannot be signed must each give their own code and message and no output. The
// signer is a valid one throughout the table, so the refusals come from the request; the expired
// certificate is tried on its own at the end.
TEST_F(XadesSigningTest, InputChecksAndReferenceFailures)
{
    Crypto::Certificate* signer = folderCertificate("XML RSA Signer");
    const QString pdf = TestEnv::writeFile(TestEnv::makeDir("checks") + "/a.pdf", "data");
    struct Case {
        const char* what;
        int contentType;
        std::vector<std::string> inputs;
        std::set<int> options;
        std::vector<std::string> nodePaths;
        std::vector<std::string> uriIds;
        // Success is 1, so the 0 in some rows is a failure too, told apart by its message.
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"no files", 0, {}, {SIG_TYPE_DETACHED}, {}, {}, -102, "Input type is files, but no files specified."},
        {"PDF not detached",
         0,
         {pdf.toStdString()},
         {SIG_TYPE_ENVELOPED},
         {},
         {},
         -46,
         "External non-xml file must be signed with detached signature."},
        {"Base64 not enveloping",
         1,
         {"BASE64:AAAA"},
         {SIG_TYPE_DETACHED},
         {},
         {},
         -46,
         "Base64 signing can only be with Enveloping signature."},
        {"Ids without URIId",
         1,
         {std::string("XML:") + document},
         {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SIGN_BY_ID},
         {},
         {},
         -60,
         "The list of IDs of elements to be signed is empty"},
        {"hashes not detached",
         1,
         {std::string("XML:") + document},
         {VAXEL_OPTION_ONLY_HASH_VALUES},
         {},
         {},
         0,
         "Sign hash values only with Detached signature"},
        {"hashes without a server certificate",
         1,
         {"sha256:x"},
         {VAXEL_OPTION_ONLY_HASH_VALUES, SIG_TYPE_DETACHED},
         {},
         {},
         -64,
         "SignHash: Could not load signature certificate"},
        {"detached over the root",
         1,
         {std::string("XML:") + document},
         {SIG_TYPE_DETACHED},
         {"X;"},
         {},
         -71,
         "Invalid node path X;"},
        {"past the last child",
         1,
         {std::string("XML:") + document},
         {SIG_TYPE_ENVELOPED},
         {"5;X;"},
         {},
         -71,
         "Invalid node path 5;X;"},
        {"nothing to sign",
         1,
         {std::string("XML:") + document},
         {SIG_TYPE_ENVELOPED},
         {},
         {},
         0,
         "Nothing to sign: give a node path or the Ids of the elements to sign."},
        {"malformed", 1, {"XML:<doc><item></doc>"}, {SIG_TYPE_ENVELOPED}, {"X;"}, {}, -7, ""},
    };
    for (const Case& c : cases) {
        XmlRequest request;
        request.contentType = c.contentType;
        (c.contentType == 1 ? request.bytes : request.files) = c.inputs;
        request.options = c.options;
        request.xmlNodePaths = c.nodePaths;
        request.URIId = c.uriIds;
        const SigningResult result = sign(request, signer);
        EXPECT_EQ(result.error, c.code) << c.what << ": " << result.errorMessage;
        // An empty message in the table means that only the code is compared, as for the malformed
        // document.
        if (!c.message.empty()) {
            EXPECT_EQ(result.errorMessage, c.message) << c.what;
        }
        EXPECT_TRUE(result.result.empty()) << c.what;
    }

    // An expired signer fails its check unless option 11 is set; then its status starts with X.
    Crypto::Certificate* expired = folderCertificate("XML Expired Signer");
    XmlRequest request;
    request.contentType = 1;
    request.bytes = {std::string("XML:") + document};
    request.xmlNodePaths = {"X;"};
    request.options = {SIG_TYPE_ENVELOPED};
    SigningResult result = sign(request, expired);
    EXPECT_EQ(result.error, -16);
    // The same request and certificate succeed with this one option added, so the expiry alone
    // caused the -16 above.
    request.options.insert(VAXEL_OPTION_DONT_CERT_TIME);
    result = sign(request, expired);
    EXPECT_EQ(result.error, 1) << result.errorMessage;
    ASSERT_EQ(result.certificates.size(), 1u);
    EXPECT_EQ(result.certificates[0].status[0], 'X');
}

// Two ways to name what is signed: by the Ids of elements inside the document, and by labels that
// stand for files. In both the order of the list decides the order of the references.
TEST_F(XadesSigningTest, ReferencesByIdAndByLabelledFiles)
{
    Crypto::Certificate* signer = folderCertificate("XML RSA Signer");
    // Option 36: a reference per Id, "##" entries are the Type of the one before.
    XmlRequest byId;
    byId.contentType = 1;
    byId.bytes = {"XML:<doc><item Id=\"a\">one</item><item Id=\"b\">two</item></doc>"};
    // Three entries, two references: "a" with the type urn:type:a, then "b", which has no entry
    // with "##" after it and so gets no Type attribute.
    byId.URIId = {"a;##urn:type:a;b"};
    byId.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SIGN_BY_ID, VAXEL_OPTION_INCLUDE_CERT, VAXEL_OPTION_SHA256};
    SigningResult result = sign(byId, signer);
    ASSERT_EQ(result.error, 1) << result.errorMessage;
    EXPECT_EQ(xpath(result.result, "count(//" + el("Reference") + ")"), "2");
    EXPECT_EQ(xpath(result.result, "string(//" + el("Reference") + "[1]/@Type)"), "urn:type:a");
    EXPECT_EQ(xpath(result.result, "string(//" + el("Reference") + "[2]/@URI)"), "#b");
    EXPECT_EQ(xpath(result.result, "count(//" + el("Reference") + "[2]/@Type)"), "0");
    EXPECT_EQ(xmlsec1(result.result, "by-id"), 0) << lastOutput;

    // Option 37: the URIs are labels and each reads its own file.
    const QString dir = TestEnv::makeDir("labelled");
    const QString first = TestEnv::writeFile(dir + "/first.bin", "first file");
    const QString second = TestEnv::writeFile(dir + "/second.bin", "second file, longer");
    XmlRequest labels;
    labels.files = {first.toStdString(), second.toStdString()};
    // Paired with files by position, so both lists must have the same length.
    labels.references = {"urn:label:first", "urn:label:second"};
    labels.options = {SIG_TYPE_DETACHED, VAXEL_OPTION_URI_FROM_REFERENCES, VAXEL_OPTION_SHA256,
                      VAXEL_OPTION_INCLUDE_CERT};
    result = sign(labels, signer);
    ASSERT_EQ(result.error, 1) << result.errorMessage;
    // The index starts at 1 because XPath counts positions from 1, and it matches the order of the
    // two lists above.
    for (const auto& [index, file] : {std::pair{1, first}, {2, second}}) {
        const QString reference = QString("//%1[%2]").arg(el("Reference")).arg(index);
        EXPECT_EQ(xpath(result.result, "string(" + reference + "/@URI)"),
                  index == 1 ? "urn:label:first" : "urn:label:second");
        // A label gives a verifier no place to fetch the content from, so the digest is compared
        // with one taken straight from the file's bytes. Two files with different content show
        // that each label read its own.
        EXPECT_EQ(
            xpath(result.result, "string(" + reference + "/" + el("DigestValue") + ")"),
            QCryptographicHash::hash(TestEnv::readFile(file), QCryptographicHash::Sha256).toBase64().toStdString());
    }
    // One label for two files: the lengths differ, so the request is refused before any pairing.
    labels.references = {"urn:label:first"};
    result = sign(labels, signer);
    EXPECT_EQ(result.error, -61);
    EXPECT_EQ(result.errorMessage,
              "VAXEL_OPTION_URI_FROM_REFERENCES is set and references property is empty or different size than files.");
}

// Each row after the first changes one option against the defaults, which are inclusive
// canonicalization, the ds prefix and no line breaks. The signature must verify in each form.
TEST_F(XadesSigningTest, TemplateFollowsPrefixCanonicalizationAndPrettyPrint)
{
    Crypto::Certificate* signer = folderCertificate("XML RSA Signer");
    struct Case {
        std::set<int> options;
        std::string canonicalization;
        bool prefix;
        bool lineBreaks;
    };
    const Case cases[] = {
        {{}, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", true, false},
        {{VAXEL_EXCLUSIVE_CANON}, "http://www.w3.org/2001/10/xml-exc-c14n#", true, false},
        {{VAXEL_OPTION_EXCLUDE_DS_PREFIX}, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", false, false},
        {{VAXEL_OPTION_PRETTY_PRINT}, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", true, true},
    };
    for (const Case& c : cases) {
        XmlRequest request;
        request.contentType = 1;
        request.bytes = {std::string("XML:") + document};
        request.xmlNodePaths = {"X;"};
        request.options = c.options;
        request.options.insert({SIG_TYPE_ENVELOPED, VAXEL_OPTION_INCLUDE_CERT});
        const SigningResult result = sign(request, signer);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        EXPECT_EQ(xpath(result.result, "string(//" + el("CanonicalizationMethod") + "/@Algorithm)"),
                  c.canonicalization);
        EXPECT_EQ(result.result.find("<ds:Signature") != std::string::npos, c.prefix);
        // Cuts off what comes before the signature, so that a line break between tags there cannot
        // count as pretty printing.
        const std::string signature = result.result.substr(result.result.find("Signature"));
        EXPECT_EQ(signature.find(">\n<") != std::string::npos, c.lineBreaks);
        EXPECT_EQ(xmlsec1(result.result, "template"), 0) << lastOutput;
    }
}

// Our signing digests a reference over the whole document with the signature taken out, not
// through the library's node list: the library, signing the same signature again with the same
// key, must write the very same bytes (RSA PKCS#1 v1.5 is deterministic).
TEST_F(XadesSigningTest, SigningWritesWhatTheLibraryWould)
{
    Crypto::Certificate* signer = folderCertificate("XML RSA Signer");
    ASSERT_NE(signer, nullptr);
    // With XAdES the signature has a second reference, to its own properties; without it the whole
    // document is the only one. Both kinds are compared.
    const std::vector<std::vector<int>> optionSets = {
        {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SHA256, VAXEL_OPTION_INCLUDE_CERT, VAXEL_OPTION_XADES_BES},
        {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SHA512, VAXEL_OPTION_INCLUDE_CERT},
    };
    for (const std::vector<int>& options : optionSets) {
        XmlRequest request;
        // Holds what canonicalization has to deal with: an XML declaration, a comment, an escaped
        // character, a namespace that the root declares for its child, and white space between the
        // elements.
        request.bytes = {
            std::string("XML:<?xml version=\"1.0\"?>\n<doc xmlns:a=\"urn:a\">\n  <!-- note -->\n"
                        "  <a:item n=\"1\">one &amp; two</a:item>\n</doc>\n")};
        request.contentType = 1;
        request.xmlNodePaths = {"X;"};
        request.options = std::set<int>(options.begin(), options.end());
        const SigningResult ours = sign(request, signer);
        ASSERT_EQ(ours.error, 1) << ours.errorMessage;

        XmlContext context(request);
        BoundedDomParser parser;
        SigningResult parsed;
        // The signed text is parsed again, so the library starts from what was written out and not
        // from the tree our signing used.
        ASSERT_TRUE(context.parseXML(parser, "XML:" + ours.result, 1, parsed)) << parsed.errorMessage;
        xercesc::DOMDocument* document = parser.getDocument();
        xercesc::DOMElement* element = nullptr;
        // Keeps the last child of the root named Signature. The local name is compared, so the
        // prefix does not matter.
        for (xercesc::DOMElement* e = document->getDocumentElement()->getFirstElementChild(); e;
             e = e->getNextElementSibling())
            if (xercesc::XMLString::equals(e->getLocalName(), XMLChText("Signature").get()))
                element = e;
        ASSERT_NE(element, nullptr);
        XSECProvider provider;
        DSIGSignature* signature = provider.newSignatureFromDOM(document, element);
        // The library must know that "Id" marks identifiers before it resolves "#..." references;
        // otherwise it would not find the signed properties.
        signature->registerIdAttributeName(XMLChText("Id"));
        signature->setIdByAttributeName(true);
        signature->load();
        // The signature takes over the key object and frees it, so the test must not delete it.
        signature->setSigningKey(signer->CreateKeyObject());
        // Computes the digests and the signature value anew and writes them over ours in the same
        // tree. Everything else stays as parsed, so a difference in the output points to one of
        // these values.
        signature->sign();
        std::string theirs;
        context.writeOutput(document, nullptr, theirs);
        // Released while the parser still exists, since the signature refers to nodes of the
        // document the parser owns.
        provider.releaseSignature(signature);
        // The number printed on failure tells the two option sets apart: 4 with XAdES, 3 without.
        EXPECT_EQ(ours.result, theirs) << options.size();
    }
}
