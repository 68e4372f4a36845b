// XML signature verification (against xmlsec1's verdicts), XAdES-T in both forms, and the
// XML time-stamp operations.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <map>
#include <memory>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

namespace {

// The signing and tampering steps rely on this exact text. The enveloped template is made by
// replacing "</doc>", and the tampered copies by replacing ">one<" or ">two<" with text of the
// same length, so a change to the wording here must be carried into those replacements.
const char* const document = "<doc><item>one</item><item>two</item></doc>";

// One row of the xmlsec1 comparison. The name becomes the stem of the files written for the row,
// so two rows with the same name would overwrite each other. The other strings are compared in
// xmlsec1Signed, where the last branch catches whatever is left: an unknown form is built as
// detached and an unknown keyInfo as a key value.
struct Corpus {
    const char* name;
    const char* form;     // enveloped, enveloping, detached
    const char* signer;   // pki name
    const char* digest;   // sha1, sha256
    const char* keyInfo;  // certificate, issuer-serial, key-value
};

class XmlVerificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        addAllowedTsaHost("127.0.0.1");
        dir = TestEnv::makeDir("verify");
        // Detached signatures refer to files here; the deployment lets verification read them.
        addAllowedReferenceSource(dir.toStdString());
    }

    // Builds a new request and context for each call, so no verdict can depend on an earlier one.
    // Callers pass a file path with contentType 0, or "XML:" followed by the text with contentType
    // 1. The defaults mean no options, no password and no selection by Id.
    SigningResult verify(const std::string& input, int contentType, std::set<int> options = {},
                         const std::string& hmac = std::string(), std::vector<std::string> sigId = {})
    {
        XmlRequest request;
        request.contentType = contentType;
        (contentType == 1 ? request.bytes : request.files) = {input};
        request.options = options;
        request.hmacPassword = hmac;
        request.sigId = sigId;
        XmlContext context(request);
        return context.verifyX(BrevantaLib::defaultPlatform());
    }

    // A signature made by xmlsec1 --sign from a template of the corpus entry; returns the file.
    QString xmlsec1Signed(const Corpus& c)
    {
        // The template is a complete Signature element with empty DigestValue, SignatureValue and
        // key elements, which xmlsec1 fills in when it signs.
        const QString ds = XmlNames::dsig;
        const QString signatureMethod =
            QString(std::string(c.signer) == "ec" ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-%1"
                    : std::string(c.signer) == "dsa"
                        ? (std::string(c.digest) == "sha1" ? "http://www.w3.org/2000/09/xmldsig#dsa-%1"
                                                           : "http://www.w3.org/2009/xmldsig11#dsa-%1")
                        : (std::string(c.digest) == "sha1" ? "http://www.w3.org/2000/09/xmldsig#rsa-%1"
                                                           : "http://www.w3.org/2001/04/xmldsig-more#rsa-%1"))
                .arg(c.digest);
        // The two digests are defined in different standards, so the whole URI is switched and not
        // just its ending.
        const QString digestMethod = std::string(c.digest) == "sha1" ? "http://www.w3.org/2000/09/xmldsig#sha1"
                                                                     : "http://www.w3.org/2001/04/xmlenc#sha256";
        // The empty child element tells xmlsec1 which kind of key information to write. With
        // issuer-serial or a key value the signature carries no certificate, so a verifier has to
        // find the signer's certificate elsewhere.
        const QString keyInfo = std::string(c.keyInfo) == "certificate"     ? "<X509Data><X509Certificate/></X509Data>"
                                : std::string(c.keyInfo) == "issuer-serial" ? "<X509Data><X509IssuerSerial/></X509Data>"
                                                                            : "<KeyValue/>";
        // Written for every row, though just the detached form refers to it. The test later
        // overwrites this same path to tamper with detached data, so the two names must stay
        // equal.
        const QString data = TestEnv::writeFile(dir + "/" + c.name + ".data", "detached data\n");
        QString uri, transforms, object;
        if (std::string(c.form) == "enveloped") {
            // The URI stays empty here, which refers to the whole document. Without this transform
            // the digest would also cover the Signature element itself, whose content changes once
            // the digest and signature values are filled in.
            transforms = "<Transforms><Transform Algorithm=\"" + ds + "enveloped-signature\"/></Transforms>";
        } else if (std::string(c.form) == "enveloping") {
            uri = "#obj";
            // The embedded document has no namespace declaration of its own, so inside Signature
            // it inherits the XML signature namespace, and that becomes part of what is signed.
            object = QString("<Object Id=\"obj\">") + document + "</Object>";
        } else {
            uri = "file://" + data;
        }
        // The children follow the order the XML signature schema demands: SignedInfo,
        // SignatureValue, KeyInfo, then Object. The transforms and the object are empty strings in
        // the forms that don't use them.
        const QString signature = "<Signature xmlns=\"" + ds +
                                  "\"><SignedInfo><CanonicalizationMethod "
                                  "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
                                  "Algorithm=\"" +
                                  signatureMethod + "\"/><Reference URI=\"" + uri + "\">" + transforms +
                                  "<DigestMethod Algorithm=\"" + digestMethod +
                                  "\"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo>" + keyInfo +
                                  "</KeyInfo>" + object + "</Signature>";
        // Enveloped signatures become the last child of doc; in the other two forms the Signature
        // element is the root of the file.
        const QString templ =
            std::string(c.form) == "enveloped" ? QString(document).replace("</doc>", signature + "</doc>") : signature;
        const QString in = TestEnv::writeFile(dir + "/" + c.name + ".tmpl", templ.toUtf8());
        const QString out = dir + "/" + c.name + ".xml";
        // The key and its certificate are passed as one comma-separated value, which ties the
        // certificate to the key so that xmlsec1 can write the X509Data elements. The id-attr
        // option is needed for "#obj": without a DTD, nothing else declares Id on Object to be an
        // ID.
        NssTestPki::tool("xmlsec1", {"--sign", "--id-attr:Id", "Object", "--privkey-pem",
                                     pki.key(c.signer) + "," + pki.cert(c.signer), "--output", out, in});
        return out;
    }

    // The exit code is the verdict, and zero alone counts as valid. The signer's certificate is
    // supplied as untrusted so that a chain to the root can be built even when the signature holds
    // just an issuer and serial number.
    bool xmlsec1Verifies(const QString& file, const QString& signer)
    {
        return TestEnv::run("xmlsec1", {"--verify", "--trusted-pem", pki.cert("root"), "--untrusted-pem",
                                        pki.cert(signer), "--id-attr:Id", "Object", file}) == 0;
    }

    // Looked up by short names such as "rsa" or "root"; key() and cert() give the values passed to
    // xmlsec1 as PEM arguments.
    XmlSigFixture::Pki pki;
    QString dir;
};

}  // namespace

// Each row is signed once and verified twice. The untampered pass must come first, because
// tampering with a detached row overwrites the data file that the signature refers to.
TEST_F(XmlVerificationTest, VerdictsAgreeWithXmlsec1)
{
    const Corpus corpus[] = {
        {"enveloped-rsa-sha1-cert", "enveloped", "rsa", "sha1", "certificate"},
        {"enveloped-rsa-sha256-issuer", "enveloped", "rsa", "sha256", "issuer-serial"},
        {"enveloped-rsa-sha256-keyvalue", "enveloped", "rsa", "sha256", "key-value"},
        {"enveloped-ec-sha256-cert", "enveloped", "ec", "sha256", "certificate"},
        {"enveloping-rsa-sha256-cert", "enveloping", "rsa", "sha256", "certificate"},
        {"enveloping-ec-sha1-issuer", "enveloping", "ec", "sha1", "issuer-serial"},
        {"detached-rsa-sha256-cert", "detached", "rsa", "sha256", "certificate"},
        {"detached-ec-sha256-cert", "detached", "ec", "sha256", "certificate"},
        {"enveloped-dsa-sha256-keyvalue", "enveloped", "dsa", "sha256", "key-value"},
        {"enveloping-dsa-sha1-cert", "enveloping", "dsa", "sha1", "certificate"},
    };
    // Maps the short pki names to the subjects expected in our results. A new signer in the corpus
    // needs an entry here, since at() throws for an unknown key.
    const std::map<std::string, std::string> subjects = {
        {"rsa", "XML RSA Signer"}, {"ec", "XML EC Signer"}, {"dsa", "XML DSA Signer"}};
    for (const Corpus& c : corpus) {
        const QString file = xmlsec1Signed(c);
        QByteArray text = TestEnv::readFile(file);
        // Valid as made; then one changed byte of the signed data (or of the detached file).
        for (const bool tampered : {false, true}) {
            // For detached rows this stays the original signature file: the change is made in the
            // data it refers to, not in the XML.
            QString target = file;
            if (tampered) {
                if (std::string(c.form) == "detached") {
                    TestEnv::writeFile(dir + "/" + c.name + ".data", "detached datA\n");
                } else {
                    QByteArray changed = text;
                    // The angle brackets confine the match to element text, so the same letters
                    // inside a base64 value are left alone.
                    changed.replace(">one<", ">onf<");
                    target = TestEnv::writeFile(dir + "/" + c.name + "-tampered.xml", changed);
                }
            }
            const bool theirs = xmlsec1Verifies(target, c.signer);
            const SigningResult ours = verify(target.toStdString(), 0);
            // Pins xmlsec1's own verdict first. Without it, a broken setup in which both sides
            // reject everything would pass as agreement.
            EXPECT_EQ(theirs, !tampered) << c.name;
            EXPECT_EQ(ours.error == 1, theirs) << c.name << (tampered ? " tampered: " : ": ") << ours.errorMessage;
            ASSERT_EQ(ours.signatures.size(), 1u) << c.name;
            // The third status character reports the signature check itself: '1' when it matches,
            // '0' when it doesn't.
            EXPECT_EQ(ours.signatures[0].status[2], theirs ? '1' : '0') << c.name;
            // Expected for tampered input as well, so the signer must be identified even when the
            // signature fails. For key-value rows this means finding the certificate from the bare
            // key.
            EXPECT_EQ(ours.signatures[0].certificate.subject, subjects.at(c.signer)) << c.name;
        }
    }

    // Our own signatures, valid and tampered, agree too.
    std::unique_ptr<Crypto::CertStore> store;
    Crypto::Certificate* signer = XmlSigFixture::storeCertificate("XML RSA Signer", store);
    XmlRequest request;
    request.contentType = 1;
    // In-memory input carries the "XML:" prefix, unlike the file paths used above.
    request.bytes = {std::string("XML:") + document};
    request.xmlNodePaths = {"X;"};
    request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256};
    XmlContext context(request);
    const SigningResult made = context.signXades(signer);
    ASSERT_EQ(made.error, 1);
    const QString ours = TestEnv::writeFile(dir + "/ours.xml", QByteArray::fromStdString(made.result));
    // The replacement works on a temporary copy, so made.result and the valid file are unaffected.
    const QString oursTampered = TestEnv::writeFile(dir + "/ours-tampered.xml",
                                                    QByteArray::fromStdString(made.result).replace(">two<", ">twp<"));
    for (const auto& [file, valid] : {std::pair{ours, true}, {oursTampered, false}}) {
        // XAdES adds a second reference, to SignedProperties by its Id, so that element has to be
        // declared by its namespace and name. No signer certificate is passed here; the key has to
        // come from the signature itself.
        const bool theirs = TestEnv::run("xmlsec1", {"--verify", "--trusted-pem", pki.cert("root"), "--id-attr:Id",
                                                     QString(XmlNames::xades132) + ":SignedProperties", file}) == 0;
        EXPECT_EQ(theirs, valid);
        const SigningResult result = verify(file.toStdString(), 0);
        EXPECT_EQ(result.error == 1, valid) << result.errorMessage;
        ASSERT_EQ(result.signatures.size(), 1u);
        // The request named no Id, so this is the one given by default to a XAdES signature. The
        // plain signature without an Id in the next test is reported as "[no id]" instead.
        EXPECT_EQ(result.signatures[0].sigId, "Signature-1");
        EXPECT_GT(result.signatures[0].signingTime, 0);
    }
}

// Enveloped signatures over documents whose canonical form without the signature is easy to
// get wrong: comments and processing instructions inside and around the root, namespaces
// and xml: attributes inherited by the signature's parent, an internal DTD, CDATA, characters to escape, and the
// signature deep inside or before other content; with the default canonicalization and with exclusive ones after the
// enveloped-signature transform. Valid as xmlsec1 makes them, and after one changed byte.
TEST_F(XmlVerificationTest, EnvelopedDocumentsOfManyShapesAgreeWithXmlsec1)
{
    struct Shape {
        const char* name;
        const char* document;  // "@" marks where the signature goes
        // Null adds no further transform, which leaves the default canonicalization in force.
        // Otherwise it is an algorithm URI, optionally followed by "|" and a prefix list.
        const char* canonicalization;
    };
    // Each document needs the text ">one" for the tampering step and a single "@", since every "@"
    // is replaced by a signature. Canonical XML turns the CDATA section into escaped text, so "a <
    // b & c" is digested as "a &lt; b &amp; c". In the with-comments row, the empty URI already
    // selects the document without its comments, so the algorithm has none left to keep.
    const Shape shapes[] = {
        {"comments-pi",
         "<?xml version=\"1.0\"?>\n<!-- before -->\n<?app start?>\n<doc><!-- in -->"
         "<item>one</item><?app mid?>@</doc>\n<!-- after -->\n<?app end?>\n",
         nullptr},
        {"namespaces-xml-attributes",
         "<r:doc xmlns:r=\"urn:r\" xmlns=\"urn:default\" xml:lang=\"en\" xml:space=\"preserve\">"
         "<r:part xmlns:u=\"urn:unused\" r:a=\"1\"><item>one</item><r:inner xml:lang=\"de\">@</r:inner></r:part>"
         "<tail/></r:doc>",
         nullptr},
        {"dtd-entities-cdata",
         "<!DOCTYPE doc [<!ELEMENT item ANY><!ENTITY who \"unused\">]>\n"
         "<doc><item>one</item><![CDATA[a < b & c]]><item a=\"&lt;&quot;&#x9;&#xA;\">&#xD;x&gt;</item>"
         "@</doc>",
         nullptr},
        {"signature-first", "<doc xmlns:p=\"urn:p\">@<p:item>one</p:item>\n  <item b=\"2\" a=\"1\">two</item></doc>",
         nullptr},
        {"exclusive", "<doc xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:item>one</p:item><q:x>@</q:x></doc>",
         "http://www.w3.org/2001/10/xml-exc-c14n#"},
        {"exclusive-prefix-list", "<doc xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:item>one</p:item><q:x>@</q:x></doc>",
         "http://www.w3.org/2001/10/xml-exc-c14n#|q"},
        {"with-comments", "<doc><!-- kept? --><item>one</item>@</doc>",
         "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments"},
    };
    const QString ds = XmlNames::dsig;
    for (const Shape& shape : shapes) {
        // Must stay the first transform, so that a canonicalization added after it works on the
        // document with the signature already removed.
        QString transforms = "<Transform Algorithm=\"" + ds + "enveloped-signature\"/>";
        if (shape.canonicalization) {
            const QStringList parts = QString(shape.canonicalization).split('|');
            transforms += "<Transform Algorithm=\"" + parts[0] + "\">";
            if (parts.size() > 1)
                transforms += "<InclusiveNamespaces xmlns=\"" + parts[0] + "\" PrefixList=\"" + parts[1] + "\"/>";
            transforms += "</Transform>";
        }
        // Key, digest and key information are the same for every shape, so a disagreement points
        // to how the document was canonicalized.
        const QString signature =
            "<Signature xmlns=\"" + ds +
            "\"><SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
            "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\">"
            "<Transforms>" +
            transforms +
            "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
            "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
            "</Signature>";
        const QString in = TestEnv::writeFile(dir + "/" + shape.name + ".tmpl",
                                              QString(shape.document).replace("@", signature).toUtf8());
        const QString file = dir + "/" + shape.name + ".xml";
        // No id-attr option is needed for signing, because the empty URI refers to the document
        // without any Id.
        NssTestPki::tool("xmlsec1",
                         {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--output", file, in});
        QByteArray tampered = TestEnv::readFile(file);
        // Without this text the replacement below would change nothing, and the "tampered" copy
        // would still be valid.
        ASSERT_TRUE(tampered.contains(">one")) << shape.name;
        tampered.replace(">one", ">onf");
        const QString tamperedFile = TestEnv::writeFile(dir + "/" + shape.name + "-tampered.xml", tampered);
        for (const auto& [target, valid] : {std::pair{file, true}, {tamperedFile, false}}) {
            const bool theirs = xmlsec1Verifies(target, "rsa");
            EXPECT_EQ(theirs, valid) << shape.name;
            const SigningResult ours = verify(target.toStdString(), 0);
            EXPECT_EQ(ours.error == 1, theirs) << shape.name << (valid ? ": " : " tampered: ") << ours.errorMessage;
        }
    }
}

// The documents build on each other: once holds the first signature, twice adds a second, broken
// is a damaged copy of twice, and thrice signs twice as a whole.
TEST_F(XmlVerificationTest, SeveralSignaturesHmacAndSelection)
{
    std::unique_ptr<Crypto::CertStore> store;
    Crypto::Certificate* signer = XmlSigFixture::storeCertificate("XML EC Signer", store);
    // Two enveloped signatures on two elements; the second without Id.
    XmlRequest first;
    first.contentType = 1;
    first.bytes = {std::string("XML:") + document};
    // "0;X;" selects the first item and "1;X;" below the second, whereas "X;" alone stands for the
    // whole document. This is why changing the second item's text later breaks just one signature.
    first.xmlNodePaths = {"0;X;"};
    first.sigId = {"first"};
    first.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_INCLUDE_CERT};
    XmlContext firstContext(first);
    const std::string once = firstContext.signXades(signer).result;
    XmlRequest second;
    second.contentType = 1;
    second.bytes = {"XML:" + once};
    second.xmlNodePaths = {"1;X;"};
    second.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_INCLUDE_CERT};
    XmlContext secondContext(second);
    const std::string twice = secondContext.signXades(signer).result;
    ASSERT_FALSE(twice.empty());

    SigningResult result = verify("XML:" + twice, 1);
    EXPECT_EQ(result.error, 1) << result.errorMessage;
    ASSERT_EQ(result.signatures.size(), 2u);
    EXPECT_EQ(result.signatures[0].sigId, "first");
    EXPECT_EQ(result.signatures[1].sigId, "[no id]");
    // Both signatures come from the same signer, yet two certificates are listed: there is one
    // entry per signature, with duplicates kept.
    EXPECT_EQ(result.certificates.size(), 2u);

    std::string broken = twice;
    // The length 5 is that of ">two<". If the text were missing, find() would return npos and
    // replace() would throw, so the test can't go on with an undamaged document.
    broken.replace(broken.find(">two<"), 5, ">tw0<");
    result = verify("XML:" + broken, 1);
    // One bad signature makes the overall result fail, while the entries below keep their own
    // codes: 1 for the intact signature and -12 for the damaged one.
    EXPECT_EQ(result.error, -12);
    EXPECT_EQ(result.errorMessage, "Signature INVALID");
    ASSERT_EQ(result.signatures.size(), 2u);
    EXPECT_EQ(result.signatures[0].error, 1);
    EXPECT_EQ(result.signatures[1].error, -12);
    EXPECT_EQ(result.signatures[1].status[2], '0');

    // A second whole-document signature covers the first one, which its verification must
    // find in place after the first one's own check; the first no longer matches.
    XmlRequest outer;
    outer.contentType = 1;
    outer.bytes = {"XML:" + twice};
    outer.xmlNodePaths = {"X;"};
    outer.sigId = {"outer"};
    outer.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_INCLUDE_CERT};
    XmlContext outerContext(outer);
    const std::string thrice = outerContext.signXades(signer).result;
    result = verify("XML:" + thrice, 1);
    ASSERT_EQ(result.signatures.size(), 3u);
    EXPECT_EQ(result.signatures[2].sigId, "outer");
    EXPECT_EQ(result.signatures[2].error, 1);

    // The same damaged document now succeeds, because selection by Id leaves the broken signature
    // out of both the list and the overall result.
    result = verify("XML:" + broken, 1, {}, {}, {"first"});
    EXPECT_EQ(result.error, 1);
    EXPECT_EQ(result.signatures.size(), 1u);
    // An Id that matches nothing gives the same code as a document with no signature at all, as
    // the check on an empty doc below shows.
    result = verify("XML:" + broken, 1, {}, {}, {"nobody"});
    EXPECT_EQ(result.error, -9);
    EXPECT_EQ(result.errorMessage, "Could not find <Signature> node");
    EXPECT_EQ(verify("XML:<doc/>", 1).error, -9);

    // HMAC-SHA256: right, wrong and missing password.
    XmlRequest hmac;
    hmac.contentType = 1;
    hmac.bytes = {std::string("XML:") + document};
    hmac.xmlNodePaths = {"X;"};
    hmac.hmacPassword = "secret";
    hmac.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SHA256};
    XmlContext hmacContext(hmac);
    // No certificate is passed; the password in the request supplies the key.
    const std::string mac = "XML:" + hmacContext.signXades(nullptr).result;
    struct Case {
        std::string password;
        int code;
        std::string status;
    };
    // A wrong password is an ordinary mismatch (-12, third character '0'), while a missing one has
    // its own code and leaves the third character at 'X', as no check could be made. The other
    // characters remain 'X' in each case, since an HMAC has no certificate to examine.
    for (const Case& c : {Case{"secret", 1, "XX1X"}, Case{"guess", -12, "XX0X"}, Case{"", -43, "XXXX"}}) {
        result = verify(mac, 1, {}, c.password);
        ASSERT_EQ(result.signatures.size(), 1u) << c.password;
        EXPECT_EQ(result.signatures[0].error, c.code) << c.password;
        EXPECT_EQ(result.signatures[0].status, c.status) << c.password;
    }
}

// Signatures whose KeyInfo holds only the signer's key value (as option 22 writes it) are
// verified with the certificate that key names, for DSA and EC keys as for RSA ones; a
// revoked signer fails the verification when revocation is checked.
TEST_F(XmlVerificationTest, KeyValueOnlySignaturesAndARevokedSigner)
{
    // Returns just the signed text, so the store and certificate can go out of scope with the
    // lambda. The checks inside are EXPECT because gtest's ASSERT macros contain a plain return
    // and don't compile in a function that returns a value.
    auto signedBy = [&](const char* signer, std::set<int> options) {
        std::unique_ptr<Crypto::CertStore> store;
        Crypto::Certificate* certificate = XmlSigFixture::storeCertificate(signer, store);
        EXPECT_NE(certificate, nullptr) << signer;
        XmlRequest request;
        request.contentType = 1;
        request.bytes = {std::string("XML:") + document};
        request.xmlNodePaths = {"X;"};
        request.options = options;
        XmlContext context(request);
        const SigningResult made = context.signXades(certificate);
        EXPECT_EQ(made.error, 1) << signer << ": " << made.errorMessage;
        return made.result;
    };
    for (const char* signer : {"XML RSA Signer", "XML DSA Signer", "XML EC Signer", "XML EC384 Signer"}) {
        const std::string xml =
            signedBy(signer, {SIG_TYPE_ENVELOPED, VAXEL_OPTION_INCLUDE_PUB_KEY, VAXEL_OPTION_SHA256});
        // Makes sure the case tests what it claims: with a certificate in the signature, the
        // lookup by key would not be needed.
        EXPECT_EQ(xml.find("X509Data"), std::string::npos) << signer;
        const SigningResult result = verify("XML:" + xml, 1);
        EXPECT_EQ(result.error, 1) << signer << ": " << result.errorMessage;
        ASSERT_EQ(result.signatures.size(), 1u) << signer;
        // The subject appears nowhere in a KeyInfo that holds just a key, so a match here shows
        // that the certificate was found from the key value.
        EXPECT_EQ(result.signatures[0].certificate.subject, signer);
        std::string tampered = xml;
        tampered.replace(tampered.find(">two<"), 5, ">twp<");
        EXPECT_EQ(verify("XML:" + tampered, 1).error, -12) << signer;
    }

    // Signing with the revoked certificate is itself expected to succeed, as signedBy checks;
    // revocation matters when verifying.
    const std::string revoked = signedBy("XML Revoked Signer", {SIG_TYPE_ENVELOPED, VAXEL_OPTION_INCLUDE_CERT});
    SigningResult result = verify("XML:" + revoked, 1, {VAXEL_OPTION_CHECK_CRL});
    // The overall code is the general failure -12, and the specific reason, -30, is found in the
    // signature's own entry.
    EXPECT_EQ(result.error, -12);
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.signatures[0].error, -30);
    EXPECT_EQ(result.signatures[0].certificate.subject, "XML Revoked Signer");
    // The third character is still '1' because the document is unaltered; the failure shows in the
    // last one.
    EXPECT_EQ(result.signatures[0].status, "1110");
    // Unasked, revocation is not looked at.
    result = verify("XML:" + revoked, 1);
    EXPECT_EQ(result.error, 1) << result.errorMessage;
}
