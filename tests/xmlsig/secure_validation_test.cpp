// The one profile that every path of XML from outside goes through before the signature library
// loads it: hostile documents (tests/support/HostileXmlShapes.h) through verification by
// zentrel-sign VerifyXML, decryption, the verification of a time stamp and the SOAP answer of a
// time-stamp service, each refused with its reason within seconds while a loopback listener
// receives nothing; signatures made by xmlsec1 in the forms the profile keeps still verify.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <iostream>

#include "HostileXmlShapes.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"
#include "xmlsig/EnvelopedXPath.h"
#include "xmlsig/XmlContext.h"

namespace {

// Generous for a loaded machine: a refusal takes milliseconds, the shapes took minutes.
#ifdef ZENTREL_SANITIZED_BUILD
// The address sanitizer makes the same work several times slower.
constexpr qint64 refusalBoundMs = 120000;
#else
constexpr qint64 refusalBoundMs = 30000;
#endif
// A document stopped by its processor time is answered by the wall time it may take on a busy
// machine at the most: eight times its 6 seconds for 4 MB, and some slack for the answer.
constexpr qint64 processorStoppedBoundMs = 8 * 6000 + 10000;

struct Answer {
    int error = 0;
    std::string message;
    qint64 ms = 0;
};

Answer verifyWithZentrelSign(const std::string& xml)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"contentType", "bytes"},
                                                      {"bytes", QJsonArray{QString::fromStdString("XML:" + xml)}}})
                                .toJson(QJsonDocument::Compact);
    QElapsedTimer timer;
    timer.start();
    QProcess program;
    program.start(ZENTREL_BINARY_DIR "/tools/zentrel-sign", {"VerifyXML"});
    program.write(body);
    program.closeWriteChannel();
    Answer answer;
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
    }
    answer.ms = timer.elapsed();
    const QJsonObject reply = QJsonDocument::fromJson(program.readAllStandardOutput()).object();
    answer.error = reply.value("error").toInt();
    answer.message = reply.value("errorMessage").toString().toStdString();
    return answer;
}

template <typename Operation>
Answer timed(Operation operation)
{
    QElapsedTimer timer;
    timer.start();
    const SigningResult result = operation();
    return {result.error, result.errorMessage, timer.elapsed()};
}

class SecureValidationPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        addAllowedTsaHost("127.0.0.1");
        secret = TestEnv::writeFile(TestEnv::makeDir("secret") + "/secret.txt", "account 12345\n").toStdString();
        ASSERT_TRUE(listener.listening());
    }

    // The answer is a refusal that names its reason, in time, and nothing reached the listener.
    void expectRefused(const Answer& answer, int code, const std::string& reason, const std::string& path,
                       const std::string& name, qint64 boundMs = refusalBoundMs)
    {
        EXPECT_EQ(answer.error, code) << path << ", " << name << ": " << answer.message;
        EXPECT_NE(answer.message.find(reason), std::string::npos)
            << path << ", " << name << ": \"" << answer.message << "\" does not name " << reason;
        EXPECT_LT(answer.ms, boundMs) << path << ", " << name;
        EXPECT_FALSE(listener.touched()) << path << ", " << name;
        std::cout << path << " / " << name << ": " << answer.error << " in " << answer.ms << " ms: " << answer.message
                  << std::endl;
    }

    XmlSigFixture::Pki pki;
    HostileXmlShapes::UntouchedListener listener;
    std::string secret;
};

}  // namespace

TEST_F(SecureValidationPaths, ZentrelSignVerifyXmlRefusesEachHostileSignature)
{
    std::vector<HostileXmlShapes::Case> cases = HostileXmlShapes::cases(listener.url(), secret);
    for (HostileXmlShapes::Case& c : HostileXmlShapes::budgetCases(pki.der("rsa").toBase64().toStdString())) {
#ifdef ZENTREL_SANITIZED_BUILD
        // Its megabytes of Base64 decoded thirty times take minutes under the address sanitizer;
        // the same budget is met by the other cases there.
        if (c.name == "thirty Base64 References to one big text node")
            continue;
#endif
        cases.push_back(std::move(c));
    }
    for (const HostileXmlShapes::Case& c : cases) {
        const std::string document = c.wholeDocument.empty() ? c.signedDocument : c.wholeDocument;
        if (document.empty())
            continue;
        const Answer answer = verifyWithZentrelSign(document);
        // Ninety megabytes decoded and digested take seconds of processor time: on a slower
        // machine the document's time (6 seconds of processor time for its 4 MB, or its wall time on a
        // machine busy with other work) ends it before the budget does.
        const std::string timeLimit = "its processing did not end within the";
        if (c.name == "thirty Base64 References to one big text node" &&
            answer.message.find(timeLimit) != std::string::npos) {
            expectRefused(answer, -7, timeLimit, "VerifyXML", c.name, processorStoppedBoundMs);
            continue;
        }
        // A refused signature fails the document as an invalid one does, the refusal named.
        expectRefused(answer, c.verifyCode == -7 ? -7 : -12, c.reason, "VerifyXML", c.name);
    }
}

TEST_F(SecureValidationPaths, DecryptionRefusesEachHostileEncryptedData)
{
    for (const HostileXmlShapes::Case& c : HostileXmlShapes::cases(listener.url(), secret)) {
        if (c.keyInfoContent.empty() && c.wholeDocument.empty())
            continue;
        const std::string document =
            c.wholeDocument.empty() ? HostileXmlShapes::encryptedDocument(c.keyInfoContent) : c.wholeDocument;
        for (const bool wholeInput : {false, true}) {
            XmlRequest request;
            request.contentType = 1;
            request.bytes = {"XML:" + document};
            if (wholeInput)
                request.options = {ENC_TYPE_NONXML};
            const Answer answer = timed([&] { return XmlContext(request).decryptX(); });
            expectRefused(answer, c.wholeDocument.empty() ? -50 : -7, c.reason,
                          wholeInput ? "decryption of a whole input" : "decryption", c.name);
        }
    }
}

TEST_F(SecureValidationPaths, TimeStampVerificationRefusesEachHostileTimeStamp)
{
    for (const HostileXmlShapes::Case& c : HostileXmlShapes::cases(listener.url(), secret)) {
        if (c.signedDocument.empty() && c.wholeDocument.empty())
            continue;
        TimestampRequest request;
        request.contentType = 1;
        request.bytes = {"XML:<doc/>"};
        request.TSPFile = "XML:" + (c.wholeDocument.empty() ? c.signedDocument : c.wholeDocument);
        const Answer answer =
            timed([&] { return XmlContext(request).verifyTimestampX(request, BrevantaLib::defaultPlatform()); });
        expectRefused(answer, c.wholeDocument.empty() ? -12 : -7, c.reason, "time-stamp verification", c.name);
    }
}

// The first Reference whose digest fails ends its signature's check: the shape of thirty Base64
// References to one big text node, whose work passes the budget when every digest is right,
// fails within it once the first digest is wrong.
TEST_F(SecureValidationPaths, TheFirstFailingReferenceEndsTheSignaturesCheck)
{
    for (const HostileXmlShapes::Case& c : HostileXmlShapes::budgetCases(pki.der("rsa").toBase64().toStdString())) {
        if (c.name != "thirty Base64 References to one big text node")
            continue;
        std::string document = c.signedDocument;
        const std::size_t digest = document.find("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
        document.replace(digest, document.find('<', digest) - digest, "AAAA");
        const Answer answer = verifyWithZentrelSign(document);
        EXPECT_EQ(answer.error, -12) << answer.message;
        EXPECT_EQ(answer.message.find("work budget"), std::string::npos) << answer.message;
        EXPECT_LT(answer.ms, refusalBoundMs);
        return;
    }
    FAIL() << "no such shape";
}

// A time-stamp service's answer is read as any document from outside: its signature's KeyInfo
// runs no stylesheet, and an answer too deep for a tree is refused while it is parsed.
TEST_F(SecureValidationPaths, TimeStampServiceAnswersAreRefusedWithTheirReason)
{
    XmlSigFixture::XmlTsaSimulator service(pki);
    ASSERT_TRUE(service.running());
    const struct {
        QString url;
        int code;
        std::string reason;
    } answers[] = {
        {service.url("key-retrieval") + "?leak=" + QString::fromStdString(listener.url()), -12,
         "the RetrievalMethod URI \"\""},
        {service.url("deep"), 0, "nest more than 4096 levels deep"},
    };
    for (const auto& a : answers) {
        TimestampRequest request;
        request.contentType = 1;
        request.bytes = {"XML:<doc><item>one</item></doc>"};
        request.TSAServer = a.url.toStdString();
        request.options = {VAXEL_OPTION_SHA256};
        const Answer answer = timed([&] { return XmlContext(request).timestampX(request, {}, false); });
        expectRefused(answer, a.code, a.reason, "time-stamp service", a.url.toStdString());
    }
    EXPECT_EQ(service.requests().size(), 2);
}

// The forms the profile keeps, in signatures xmlsec1 makes: XPath transforms and filters of the
// enveloped kinds, as many Transforms as it allows, many References, and a RetrievalMethod to a
// certificate elsewhere in the document.
TEST_F(SecureValidationPaths, SignaturesInTheFormsTheProfileKeepsStillVerify)
{
    using namespace HostileXmlShapes;
    const std::string xpath = [](const char* expression) {
        return transform(xpathUri, std::string("<ds:XPath xmlns:ds=\"") + dsigNs + "\">" + expression + "</ds:XPath>");
    }("not(ancestor-or-self::ds:Signature)");
    const std::string specXPath = transform(
        xpathUri,
        "<ds:XPath xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">count(ancestor-or-self::dsig:Signature | "
        "here()/ancestor::dsig:Signature[1]) &gt; count(ancestor-or-self::dsig:Signature)</ds:XPath>");
    const std::string filter =
        transform(filter2Uri, std::string("<f:XPath xmlns:f=\"") + filter2Uri + "\" xmlns:ds=\"" + dsigNs +
                                  "\" Filter=\"subtract\">here()/ancestor::ds:Signature[1]"
                                  "</f:XPath>");
    std::string fiveTransforms = transform(envelopedUri);
    for (int i = 0; i < 4; ++i)
        fiveTransforms += transform(c14nUri);
    std::string thirtyReferences;
    for (int i = 0; i < 30; ++i)
        thirtyReferences += reference("", transform(envelopedUri));
    const std::string keyInfo = "<ds:X509Data><ds:X509Certificate/></ds:X509Data>";
    const std::string retrieval =
        "<ds:RetrievalMethod URI=\"#certificate\" Type=\"http://www.w3.org/2000/09/xmldsig#X509Data\"/>";
    const std::string certificateObject = "<ds:Object><ds:X509Data Id=\"certificate\"><ds:X509Certificate>" +
                                          pki.der("rsa").toBase64().toStdString() +
                                          "</ds:X509Certificate></ds:X509Data></ds:Object>";
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"an XPath transform leaving signatures out", signedDocument(reference("", xpath), keyInfo)},
        {"the XPath form of the enveloped-signature transform", signedDocument(reference("", specXPath), keyInfo)},
        {"an XPath filter subtracting the signature", signedDocument(reference("", filter), keyInfo)},
        {"five transforms", signedDocument(reference("", fiveTransforms), keyInfo)},
        {"thirty references", signedDocument(thirtyReferences, keyInfo)},
        {"a RetrievalMethod to a certificate in the document",
         signedDocument(reference("", transform(envelopedUri)), keyInfo + retrieval, certificateObject)},
    };
    const QString dir = TestEnv::makeDir("kept-forms");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TestEnv::writeFile(dir + "/template.xml", QByteArray::fromStdString(c.document));
        QByteArray err;
        ASSERT_EQ(TestEnv::run("xmlsec1",
                               {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--id-attr:Id",
                                "X509Data", "--output", dir + "/signed.xml", path},
                               nullptr, 60000, &err),
                  0)
            << err.toStdString();
        XmlRequest request;
        request.contentType = 0;
        request.files = {(dir + "/signed.xml").toStdString()};
        const SigningResult result = XmlContext(request).verifyX(BrevantaLib::defaultPlatform());
        EXPECT_EQ(result.error, 1) << result.errorMessage;
        ASSERT_EQ(result.signatures.size(), 1u);
        EXPECT_EQ(result.signatures[0].error, 1);
    }
    EXPECT_FALSE(listener.touched());
}

TEST(EnvelopedXPath, OnlyTheEnvelopedFormsAreKept)
{
    const struct {
        const char* expression;
        bool transform;
        bool filter;
    } cases[] = {
        {"not(ancestor-or-self::ds:Signature)", true, false},
        {"  not ( ancestor-or-self :: dsig:Signature ) ", true, false},
        {"not(ancestor-or-self::Signature)", true, false},
        {"count(ancestor-or-self::dsig:Signature | here()/ancestor::dsig:Signature[1]) > "
         "count(ancestor-or-self::dsig:Signature)",
         true, false},
        {"here()/ancestor::ds:Signature[1]", false, true},
        {"//ds:Signature", false, true},
        {"/descendant::ds:Signature", false, true},
        {"/", false, true},
        // Work that grows with the square of the document, or worse.
        {HostileXmlShapes::nestedCounts(), false, false},
        {"not(ancestor-or-self::node()[count(//node()) > 1])", false, false},
        {"//ds:Signature//node()", false, false},
        {"here()/ancestor::ds:Signature[2]", false, false},
        // Functions that read outside the document, and names that are none.
        {"document('http://127.0.0.1/x')", false, false},
        {"not(ancestor-or-self::ds:Signature) and document('file:///etc/passwd')", false, false},
        {"xalan:evaluate('1')", false, false},
        {"not(ancestor-or-self::ds:Signature", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EnvelopedXPath::isTransformForm(c.expression), c.transform) << c.expression;
        EXPECT_EQ(EnvelopedXPath::isFilterForm(c.expression), c.filter) << c.expression;
    }
}

// The signature library's calls that load or decrypt elements appear only in the wrappers the
// profile hands out, so that no path reaches the library around it.
TEST(SecureValidation, TheLibraryLoadsOutsideElementsOnlyThroughTheProfile)
{
    const QRegularExpression loading(
        "newSignatureFromDOM|decryptToBinInputStream|decryptElement|loadEncryptedData|loadEncryptedKey|decryptKey\\(");
    const QStringList wrappers = {"src/xmlsig/ValidatedSignature.cpp", "src/xmlsig/ValidatedEncryptedData.cpp"};
    QStringList found;
    QDirIterator files(ZENTREL_SOURCE_DIR "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(ZENTREL_SOURCE_DIR).relativeFilePath(path);
        if (!wrappers.contains(relative) && QString::fromUtf8(TestEnv::readFile(path)).contains(loading))
            found << relative;
    }
    EXPECT_EQ(found, QStringList());
}
