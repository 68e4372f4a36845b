// XAdES-T (XML and RFC 3161 form) added to and verified on signatures, and the XML time-stamp
// operations of whole documents against the simulated services.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <memory>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/RFC3161.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"
#include "xmlsig/XmlContext.h"

namespace {

// The bytes are used in two ways: with the "XML:" prefix as inline input, and plain for the digest
// and the file that openssl checks. Both sides have to come from this one constant to agree.
const char* const document = "<doc><item>one</item><item>two</item></doc>";

// Each helper builds a fresh request and XmlContext, so nothing passes from signing to stamping to
// verifying except the result text. That lets a test edit the text in between and see what the
// next step makes of it.
class XmlTimeStampOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        addAllowedTsaHost("127.0.0.1");
        // The signer comes back as a bare pointer that the fixture does not delete. The store is a
        // member, not a local, so that it stays in place for as long as a test signs with that
        // pointer.
        signer = XmlSigFixture::storeCertificate("XML RSA Signer", store);
    }

    // Only the signed text is returned and the error code is dropped, so a signing that failed
    // shows up in the caller's first check of the time stamp.
    std::string xadesSigned()
    {
        XmlRequest request;
        request.contentType = 1;
        request.bytes = {std::string("XML:") + document};
        request.xmlNodePaths = {"X;"};
        request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256};
        XmlContext context(request);
        return context.signXades(signer).result;
    }

    // An empty sigId leaves the choice of signature to the operation, which works only if the
    // document has a single one. An empty prefix gives the default "xades" names.
    SigningResult addTimeStamp(const std::string& xml, const QString& url, bool rfc3161, std::set<int> options = {},
                               std::vector<std::string> sigId = {}, const std::string& prefix = std::string())
    {
        TimestampRequest request;
        request.contentType = 1;
        request.bytes = {"XML:" + xml};
        request.TSAServer = url.toStdString();
        request.options = options;
        // Inserted after the caller's options are copied, so that SHA-256 is requested whatever
        // the caller passes. The rogue token below is made for a SHA-256 digest and depends on
        // this.
        request.options.insert(VAXEL_OPTION_SHA256);
        request.sigId = sigId;
        request.prefix = prefix;
        XmlContext context(request);
        return context.TimestampXADES(request, BrevantaLib::defaultPlatform(), rfc3161);
    }

    SigningResult verify(const std::string& xml)
    {
        XmlRequest request;
        request.contentType = 1;
        request.bytes = {"XML:" + xml};
        XmlContext context(request);
        return context.verifyX(BrevantaLib::defaultPlatform());
    }

    // The content type decides which field carries the input: 1 puts inline text into bytes, any
    // other value puts a path into files.
    SigningResult timestamp(const std::string& input, int contentType, const QString& url, bool rfc3161)
    {
        TimestampRequest request;
        request.contentType = contentType;
        (contentType == 1 ? request.bytes : request.files) = {input};
        request.TSAServer = url.toStdString();
        request.options = {VAXEL_OPTION_SHA256};
        XmlContext context(request);
        return context.timestampX(request, {}, rfc3161);
    }

    // The document goes into bytes and the stamp into TSPFile. Despite that field's name, the
    // tests pass the stamp as inline text, which needs its own "XML:" prefix.
    SigningResult verifyTimestamp(const std::string& input, const std::string& tsp)
    {
        TimestampRequest request;
        request.contentType = 1;
        request.bytes = {input};
        request.TSPFile = tsp;
        XmlContext context(request);
        return context.verifyTimestampX(request, BrevantaLib::defaultPlatform());
    }

    XmlSigFixture::Pki pki;
    std::unique_ptr<Crypto::CertStore> store;
    Crypto::Certificate* signer = nullptr;
};

}  // namespace

// Both forms of time stamp go through the same steps with the same expected codes: stamp, verify,
// tamper, stamp again. Only the service URL, the flag and the name of the inner element differ.
TEST_F(XmlTimeStampOperationsTest, XadesTInBothFormsVerifiesAndFailsWithItsCodes)
{
    XmlSigFixture::XmlTsaSimulator xmlService(pki);
    XmlSigFixture::XmlTsaSimulator rfcService(pki, false, "rfc3161-tsa.py");
    ASSERT_TRUE(xmlService.running() && rfcService.running());
    // Signed once, outside the loop, so both forms stamp the identical signature and any
    // difference in the outcome comes from the form.
    const std::string signedXml = xadesSigned();
    struct Form {
        const char* what;
        QString url;
        bool rfc3161;
    };
    const Form forms[] = {{"XML time stamp", xmlService.url("granted"), false},
                          {"RFC 3161 token", rfcService.url("granted"), true}};
    for (const Form& form : forms) {
        const SigningResult stamped = addTimeStamp(signedXml, form.url, form.rfc3161);
        ASSERT_EQ(stamped.error, 1) << form.what << ": " << stamped.errorMessage;
        ASSERT_EQ(stamped.timestamps.size(), 1u);
        EXPECT_FALSE(stamped.timestamps[0].nonce.empty()) << form.what;
        EXPECT_NE(stamped.result.find("<xades:SignatureTimeStamp"), std::string::npos);
        EXPECT_NE(stamped.result.find(form.rfc3161 ? "EncapsulatedTimeStamp" : "XMLTimeStamp"), std::string::npos);

        SigningResult verified = verify(stamped.result);
        EXPECT_EQ(verified.error, 1) << form.what << ": " << verified.errorMessage;
        ASSERT_EQ(verified.signatures.size(), 1u) << form.what;  // the authority's signature is not listed
        // The signature is the signer's; the authority is listed after it with its time stamp.
        EXPECT_EQ(verified.signatures[0].certificate.subject, "XML RSA Signer") << form.what;
        EXPECT_EQ(verified.signatures[0].error, 1);
        // The order matters to the checks further down: index 0 is the signer and index 1 the
        // authority.
        ASSERT_EQ(verified.certificates.size(), 2u) << form.what;
        EXPECT_EQ(verified.certificates[0].subject, "XML RSA Signer");
        EXPECT_EQ(verified.certificates[1].subject, "XML Test TSA");
        ASSERT_EQ(verified.timestamps.size(), 1u) << form.what;
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // policy text begins with "XAdES-T;".
        EXPECT_EQ(verified.timestamps[0].policy.rfind("XAdES-T;", 0), 0u) << verified.timestamps[0].policy;
        EXPECT_FALSE(verified.timestamps[0].nonce.empty()) << form.what;

        // A changed SignatureValue: the time stamp no longer covers it.
        std::string tampered = stamped.result;
        const size_t value = tampered.find("SignatureValue");
        const size_t text = tampered.find('>', value) + 5;
        // This is the fifth character after the start tag. An 'A' becomes 'B' and anything else
        // becomes 'A', so the text is sure to change while the new character is still valid
        // Base64.
        tampered[text] = tampered[text] == 'A' ? 'B' : 'A';
        verified = verify(tampered);
        EXPECT_EQ(verified.error, -12) << form.what;
        ASSERT_EQ(verified.signatures.size(), 1u);
        // The failure is reported at three levels: -12 for the whole result, -128 for the
        // signature and -128 for the authority's certificate entry. The signer's own certificate
        // must not carry the time stamp's code.
        EXPECT_EQ(verified.signatures[0].error, -128) << form.what;
        ASSERT_EQ(verified.certificates.size(), 2u) << form.what;
        EXPECT_EQ(verified.certificates[1].error, -128) << form.what;
        EXPECT_NE(verified.signatures[0].certificate.error, -128) << form.what;

        // A second time stamp goes next to the first.
        const SigningResult again = addTimeStamp(stamped.result, form.url, form.rfc3161);
        ASSERT_EQ(again.error, 1) << again.errorMessage;
        const SigningResult twice = verify(again.result);
        // One signer plus one authority entry per time stamp makes three. The authority is listed
        // twice although both stamps come from the same service.
        EXPECT_EQ(twice.certificates.size(), 3u);
        EXPECT_EQ(twice.timestamps.size(), 2u);
        size_t count = 0;
        // Searching again from at + 1 steps past the match just found. The pattern includes the
        // '<', so end tags are not counted.
        for (size_t at = again.result.find("<xades:SignatureTimeStamp"); at != std::string::npos;
             at = again.result.find("<xades:SignatureTimeStamp", at + 1))
            ++count;
        EXPECT_EQ(count, 2u);
    }

    // A time stamp of an authority that no root vouches for is not kept when made, and is not
    // valid (-125) when found.
    EXPECT_EQ(addTimeStamp(signedXml, xmlService.url("untrusted"), false).error, -204);
    EXPECT_EQ(addTimeStamp(signedXml, rfcService.url("untrusted"), true).error, -204);

    // Requests the operation refuses: unknown signature, several signatures, no document.
    EXPECT_EQ(addTimeStamp(signedXml, xmlService.url("granted"), false, {}, {"nobody"}).error, -203);
    // An XML declaration may stand only at the start of a document, so each copy is cut after its
    // "?>" before both go under one root. This needs the signed text to have a declaration.
    const std::string two = std::string("<r>") + signedXml.substr(signedXml.find("?>") + 2) +
                            signedXml.substr(signedXml.find("?>") + 2) + "</r>";
    EXPECT_EQ(addTimeStamp(two, xmlService.url("granted"), false).error, -202);
    EXPECT_EQ(addTimeStamp("<broken", xmlService.url("granted"), false).error, -7);
    // The prefix is passed without a colon and replaces "xades" in the names of the new elements.
    const SigningResult prefixed = addTimeStamp(signedXml, xmlService.url("granted"), false, {}, {}, "x");
    EXPECT_NE(prefixed.result.find("<x:XMLTimeStamp"), std::string::npos);
}

TEST_F(XmlTimeStampOperationsTest, UntrustedOrUnreadableTimeStampsAreReported)
{
    // Made by hand: an RFC 3161 stamp of the rogue authority, and an XML stamp whose
    // TimeStampInfo lost its policy.
    XmlSigFixture::XmlTsaSimulator xmlService(pki);
    ASSERT_TRUE(xmlService.running());
    const SigningResult stamped = addTimeStamp(xadesSigned(), xmlService.url("granted"), false);
    ASSERT_EQ(stamped.error, 1);
    std::string unreadable = stamped.result;
    const size_t policy = unreadable.find("<ts:Policy");
    // The length runs from the start of the tag through its "/>", hence the + 2. Removing the
    // whole empty element keeps the XML well-formed, so the error comes from reading the stamp and
    // not from the parser.
    unreadable.erase(policy, unreadable.find("/>", policy) + 2 - policy);
    SigningResult verified = verify(unreadable);
    ASSERT_EQ(verified.signatures.size(), 1u);
    EXPECT_EQ(verified.signatures[0].error, -131);

    XmlSigFixture::XmlTsaSimulator rfcService(pki, false, "rfc3161-tsa.py");
    ASSERT_TRUE(rfcService.running());
    const SigningResult rfc = addTimeStamp(xadesSigned(), rfcService.url("granted"), true);
    ASSERT_EQ(rfc.error, 1) << rfc.errorMessage;
    // The token of another authority over the same digest.
    const size_t start = rfc.result.find("EncapsulatedTimeStamp>") + 22;
    // The 22 added above is the length of "EncapsulatedTimeStamp>", so start is the first
    // character of the token's Base64 text, and the next '<' ends it.
    const size_t end = rfc.result.find('<', start);
    int hashType = 0;
    std::vector<unsigned char> imprint;
    // Reusing the imprint of the genuine token makes the rogue one match the signature. Its
    // authority is then the only thing left to object to, which gives -125 and not the -128 of a
    // digest mismatch.
    ASSERT_TRUE(readTimeStampImprint(base64Decode(rfc.result.substr(start, end - start)), hashType, imprint));
    const QString dir = TestEnv::makeDir("rogue");
    // openssl takes the next serial number from this file, as hex, and writes it back increased.
    TestEnv::writeFile(dir + "/serial", "01\n");
    const QString config = TestEnv::writeFile(
        dir + "/ts.cnf", QString("[tsa]\ndefault_tsa = t\n[t]\nserial = %1/serial\ncrypto_device = builtin\n"
                                 "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                                 "ess_cert_id_alg = sha256\n")
                             .arg(dir)
                             .toUtf8());
    const QString hex = QByteArray(reinterpret_cast<const char*>(imprint.data()), int(imprint.size())).toHex();
    // -cert asks for the authority's certificate inside the token, from which its subject can be
    // listed later. The query names no policy, so the reply uses default_policy from the
    // configuration.
    NssTestPki::tool("openssl", {"ts", "-query", "-digest", hex, "-sha256", "-cert", "-out", dir + "/q.tsq"});
    // -token_out writes the bare token without the response status around it, which is the form
    // the XAdES element holds.
    NssTestPki::tool("openssl",
                     {"ts", "-reply", "-config", config, "-queryfile", dir + "/q.tsq", "-signer", pki.cert("roguetsa"),
                      "-inkey", pki.key("roguetsa"), "-token_out", "-out", dir + "/rogue.der"});
    const QByteArray rogue = TestEnv::readFile(dir + "/rogue.der");
    std::string replaced = rfc.result;
    replaced.replace(start, end - start, base64Encode(std::vector<unsigned char>(rogue.begin(), rogue.end())));
    verified = verify(replaced);
    ASSERT_EQ(verified.signatures.size(), 1u);
    EXPECT_EQ(verified.signatures[0].error, -125);
    EXPECT_EQ(verified.signatures[0].certificate.subject, "XML RSA Signer");
    ASSERT_EQ(verified.certificates.size(), 2u);
    EXPECT_EQ(verified.certificates[1].subject, "XML Rogue TSA");
    EXPECT_EQ(verified.certificates[1].error, -125);
}

TEST_F(XmlTimeStampOperationsTest, WholeDocumentTimeStampsAndTheirCheck)
{
    XmlSigFixture::XmlTsaSimulator xmlService(pki);
    XmlSigFixture::XmlTsaSimulator rfcService(pki, false, "rfc3161-tsa.py");
    ASSERT_TRUE(xmlService.running() && rfcService.running());
    const std::string input = std::string("XML:") + document;
    const QByteArray bytes(document);
    // Taken over the document without the "XML:" prefix, which is only a marker for inline input.
    const std::string digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64().toStdString();

    SigningResult xml = timestamp(input, 1, xmlService.url("granted"), false);
    ASSERT_EQ(xml.error, 1) << xml.errorMessage;
    EXPECT_EQ(xml.result.find("<ds:Signature"), 0u) << xml.result.substr(0, 80);
    ASSERT_EQ(xml.timestamps.size(), 1u);
    EXPECT_EQ(xml.timestamps[0].digest, digest);
    // The date and time take 19 characters, as in "2024-03-04 09:05:01", so the rest must be the
    // zone.
    EXPECT_EQ(xml.timestamps[0].creationTime.substr(19), " UTC");
    ASSERT_FALSE(xml.certificates.empty());
    EXPECT_EQ(xml.certificates.back().subject, "XML Test TSA");

    // The stamp checks out against its document and not against another one.
    SigningResult checked = verifyTimestamp(input, "XML:" + xml.result);
    EXPECT_EQ(checked.error, 1) << checked.errorMessage;
    ASSERT_EQ(checked.timestamps.size(), 1u);
    // The stamp itself is intact here, so it is still listed although its digest belongs to
    // another document.
    checked = verifyTimestamp("XML:<other/>", "XML:" + xml.result);
    EXPECT_EQ(checked.error, -55);
    EXPECT_EQ(checked.errorMessage, "Digests doesn't match");
    EXPECT_EQ(checked.timestamps.size(), 1u);
    std::string broken = xml.result;
    // 17 is the length of "<ts:SerialNumber>", so this puts a 9 in front of the number. It still
    // reads as an integer, and what fails is the signature over it.
    broken.replace(broken.find("<ts:SerialNumber>"), 17, "<ts:SerialNumber>9");
    EXPECT_EQ(verifyTimestamp(input, "XML:" + broken).error, -12);

    SigningResult rfc = timestamp(input, 1, rfcService.url("granted"), true);
    ASSERT_EQ(rfc.error, 1) << rfc.errorMessage;
    // The RFC 3161 result is Base64 text broken into lines, and unlike the XML form it comes with
    // no certificate list.
    EXPECT_NE(rfc.result.find('\n'), std::string::npos);
    EXPECT_EQ(rfc.timestamps.size(), 1u);
    EXPECT_TRUE(rfc.certificates.empty());
    const std::vector<unsigned char> token = base64Decode(rfc.result);
    const QString tokenFile = TestEnv::writeFile(
        TestEnv::root() + "/doc.tst", QByteArray(reinterpret_cast<const char*>(token.data()), int(token.size())));
    const QString documentFile = TestEnv::writeFile(TestEnv::root() + "/doc.xml", bytes);
    // An independent check by openssl: the decoded token must cover the document's plain bytes and
    // chain up to the test root.
    EXPECT_EQ(TestEnv::run("openssl", {"ts", "-verify", "-token_in", "-in", tokenFile, "-data", documentFile, "-CAfile",
                                       pki.cert("root")}),
              0);

    struct Case {
        const char* what;
        std::string input;
        QString url;
        bool rfc3161;
        int code;
        std::string message;
    };
    // An empty message means that the text is not compared. An unlisted host gives code 0 in the
    // XML form but -204 in the RFC 3161 form, and an unreadable file is reported as an unsupported
    // hash function.
    const Case cases[] = {
        {"modified status", input, xmlService.url("modified"), false, 1, ""},
        {"refused", input, xmlService.url("refused"), false, -44, "rejection:refused"},
        {"foreign nonce", input, xmlService.url("foreign-nonce"), false, -58, "Nonce doesn't match"},
        {"another digest", input, xmlService.url("wrong-digest"), false, -55, "Digests doesn't match"},
        {"untrusted authority", input, xmlService.url("untrusted"), false, -12, "Signature INVALID"},
        {"unlisted host", input, xmlService.url("granted").replace("127.0.0.1", "localhost"), false, 0,
         "Error : unauthorized TSA localhost"},
        {"unlisted RFC 3161 host", input, rfcService.url("granted").replace("127.0.0.1", "localhost"), true, -204,
         "Error : unauthorized TSA localhost"},
        {"unreadable file", "/no/such/file.xml", xmlService.url("granted"), false, -118, "Unsupported hash function"},
    };
    for (const Case& c : cases) {
        // The content type follows from the input: text starting with "XML:" is inline (1),
        // anything else is a file path (0).
        const SigningResult result = timestamp(c.input, c.input.rfind("XML:", 0) == 0 ? 1 : 0, c.url, c.rfc3161);
        EXPECT_EQ(result.error, c.code) << c.what << ": " << result.errorMessage;
        if (!c.message.empty())
            EXPECT_EQ(result.errorMessage, c.message) << c.what;
    }
}
