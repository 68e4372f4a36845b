// The library's XML signing, verification and time-stamp entry points: certificate look-up,
// node paths, batches, saving, escaping exceptions, and the request controllers run by
// zentrel-sign.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "LogCapture.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "ZentrelSignRun.h"
#include "base/GuiBridge.h"
#include "signing/CertificateInfo.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/TrustLists.h"
#include "signing/XmlRequest.h"
#include "xmlsig/BrevantaLibXml.h"
#include "xmlsig/XmlNames.h"

namespace {

// The two item children let a node path choose between the document element ("X;") and an item
// inside it ("0;X;").
const char* const document = "<doc><item>one</item><item>two</item></doc>";

// Each test gets its own fixture object, and so its own certificates and dialog state. The save
// dialog is replaced by a handler that answers from savePath and records what it was asked, so a
// test sets savePath before signing and reads the counters afterwards.
class XmlEntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        addAllowedTsaHost("127.0.0.1");
        setGuiSaveFileAsHandler([this](std::string& fileName, const std::string& filter) {
            ++saveQuestions;
            saveFilter = filter;
            // An empty savePath plays the user who cancels: fileName stays as it came in. The
            // question has already been counted by then, so saveQuestions includes cancelled
            // dialogs.
            if (savePath.empty())
                return guiSaveCancelled;
            fileName = savePath;
            return guiSaveChosen;
        });
    }
    // The handler captured this fixture by pointer, and the fixture is destroyed after the test.
    // Left in place, it would be called on a dead object by the next save question.
    void TearDown() override { setGuiSaveFileAsHandler(nullptr); }

    // Builds a filter that selects a certificate by its SHA-1 thumbprint alone. The hex is decoded
    // and written again in lower case with a space between bytes, so "A1B2C3" becomes "a1 b2 c3".
    CertificateInfo filterFor(const QString& name)
    {
        CertificateInfo filter;
        filter.certHash = QByteArray::fromHex(QByteArray::fromStdString(pki.sha1(name))).toHex(' ').toStdString();
        return filter;
    }

    // The common starting point of the signing tests: an enveloped XAdES-BES signature with
    // SHA-256 by the "rsa" certificate. The input goes into bytes, which contentType 1 selects,
    // and callers put the "XML:" prefix before the markup themselves. Tests then change single
    // fields.
    XmlRequest signingRequest(const std::string& input, std::vector<std::string> paths = {"X;"})
    {
        XmlRequest request;
        request.contentType = 1;
        request.bytes = {input};
        request.xmlNodePaths = paths;
        request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_XADES_BES, VAXEL_OPTION_SHA256};
        request.certificates = {filterFor("rsa")};
        return request;
    }

    // xmlsec1's verdict on a signed document (our XAdES signatures reference their
    // SignedProperties by Id).
    bool xmlsec1Verifies(const QByteArray& signedXml, const QString& name, const QStringList& extra = {})
    {
        const QString file = TestEnv::writeFile(TestEnv::root() + "/" + name, signedXml);
        // Without a DTD xmlsec1 does not know which attributes are IDs, so a reference such as
        // "#abc" would not resolve. Callers that sign another element by Id name it through extra,
        // which has to stand before the file.
        QStringList args = {"--verify", "--trusted-pem", pki.cert("root"), "--id-attr:Id",
                            QString(XmlNames::xades132) + ":SignedProperties"};
        return TestEnv::run("xmlsec1", args + extra + QStringList{file}) == 0;
    }

    XmlSigFixture::Pki pki;
    // The dialog's answer: a path means the user chose it, empty means the user cancelled.
    std::string savePath;
    std::string saveFilter;
    int saveQuestions = 0;
};

QJsonArray texts(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

}  // namespace

// Runs one table through SignXML. Failing cases stop after the error and message. Successful ones
// are checked by xmlsec1, for the place of the signature, and for the node path that SignXML
// writes back into the request.
TEST_F(XmlEntryPointsTest, SignXmlFindsItsCertificateOrSignsWithHmac)
{
    struct Case {
        const char* what;
        std::vector<CertificateInfo> filters;
        std::string hmac;
        std::vector<std::string> paths;
        int error;
        std::string message;
    };
    // Error 1 is success. An empty filter list (-3) and a filter that matches no signing
    // certificate (-27) fail differently, and an HMAC password makes the certificate look-up
    // unnecessary. With two filters the second is ignored: "tsa" alone gives -27, yet after "rsa"
    // it does no harm.
    const std::vector<Case> cases = {
        {"no filter", {}, "", {"X;"}, -3, "User did not choose certificate"},
        {"filter naming nothing", {filterFor("tsa")}, "", {"X;"}, -27, "The ROOT store could not be opened"},
        {"HMAC needs no certificate", {}, "secret", {"X;"}, 1, ""},
        {"only empty node paths sign the document element", {filterFor("rsa")}, "", {"", ""}, 1, ""},
        {"no node path signs the document element", {filterFor("rsa")}, "", {}, 1, ""},
        {"only the first filter signs", {filterFor("rsa"), filterFor("tsa")}, "", {"0;X;"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is built anew for each case because SignXML changes it, as the check of
        // xmlNodePaths at the end of the loop shows.
        XmlRequest request = signingRequest(std::string("XML:") + document, c.paths);
        request.certificates = c.filters;
        request.hmacPassword = c.hmac;
        // The HMAC case leaves out the XAdES-BES option, as there is no signing certificate for
        // the signed properties to describe.
        if (!c.hmac.empty())
            request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SHA256};
        const SigningResult result = BrevantaLibXml::instance().SignXML(request);
        EXPECT_EQ(result.error, c.error) << result.errorMessage;
        EXPECT_EQ(result.errorMessage, c.message);
        if (c.error != 1)
            continue;
        const QByteArray signedXml = QByteArray::fromStdString(result.result);
        if (c.hmac.empty()) {
            // With path "0;X;" the signature refers to the item element by its Id, so xmlsec1 must
            // be told that Id on item is an ID attribute too. For the document element no extra
            // option is needed.
            const QStringList itemIds =
                c.paths.size() == 1 && c.paths[0] == "0;X;" ? QStringList{"--id-attr:Id", "item"} : QStringList{};
            EXPECT_TRUE(xmlsec1Verifies(signedXml, "signed.xml", itemIds)) << result.result;
            // The node path says where the signature went.
            const bool onItem = c.paths.size() == 1 && c.paths[0] == "0;X;";
            // An enveloped signature becomes the last child of the node it signs. For "0;X;" it
            // therefore ends right before </item>, and for the document element that sequence must
            // not occur.
            EXPECT_EQ(signedXml.contains("</ds:Signature></item>"), onItem) << result.result;
        } else {
            // The key file holds the password's plain bytes with no line end, since xmlsec1 takes
            // the whole file as the HMAC key.
            EXPECT_TRUE(xmlsec1Verifies(signedXml, "hmac.xml",
                                        {"--hmackey", TestEnv::writeFile(TestEnv::root() + "/key", "secret")}));
        }
        // Both the empty list and {"", ""} come back as the single path "X;", so a caller sees the
        // default that was applied in its own request.
        if (c.paths.empty() || c.paths[0].empty()) {
            EXPECT_EQ(request.xmlNodePaths, std::vector<std::string>{"X;"});
        }
    }
}

// Follows the signed document to its destination: a named file, a file chosen in the dialog, or
// back to the caller when saving fails. After a successful save the result is cleared unless
// option 44 asks to keep it.
TEST_F(XmlEntryPointsTest, SigningSavesWhereAsked)
{
    const QString dir = TestEnv::makeDir("out");
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "option 44" : "without option 44");
        XmlRequest request = signingRequest(std::string("XML:") + document);
        if (keep)
            request.options.insert(VAXEL_OPTION_RETURN_BYTES);
        const QString path = dir + (keep ? "/kept.xml" : "/saved.xml");
        request.saveFileNames = {path.toStdString()};
        const SigningResult result = BrevantaLibXml::instance().SignXML(request);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        EXPECT_EQ(result.filename, path.toStdString());
        const QByteArray saved = TestEnv::readFile(path);
        EXPECT_TRUE(xmlsec1Verifies(saved, "saved-copy.xml"));
        // With the option, the returned text equals the file byte for byte. Without it, the file
        // is the one copy the caller gets.
        EXPECT_EQ(result.result, keep ? saved.toStdString() : std::string());
    }
    // A document the program's own writer leaves to Xerces (a CDATA section) is saved whole too.
    {
        XmlRequest request = signingRequest("XML:<doc><a><![CDATA[ x < y & z ]]></a></doc>");
        const QString path = dir + "/cdata.xml";
        request.saveFileNames = {path.toStdString()};
        const SigningResult result = BrevantaLibXml::instance().SignXML(request);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        EXPECT_EQ(result.filename, path.toStdString());
        const QByteArray saved = TestEnv::readFile(path);
        // Canonicalization turns a CDATA section into plain text, so the signature would still
        // verify if the section had been rewritten as escaped text. The file's bytes therefore
        // need a check of their own.
        EXPECT_TRUE(saved.contains("<![CDATA[ x < y & z ]]>")) << saved.data();
        EXPECT_TRUE(xmlsec1Verifies(saved, "saved-cdata.xml"));
        EXPECT_EQ(result.result, std::string());
    }

    // Option 45 without a name asks the save dialog (the XML filter offered).
    XmlRequest request = signingRequest(std::string("XML:") + document);
    request.options.insert(VAXEL_OPTION_SAVE_DIALOG);
    // A non-empty path makes the handler answer as if the user had chosen it. The request itself
    // carries no file name, so the dialog is the sole source of one.
    savePath = (dir + "/chosen.xml").toStdString();
    SigningResult result = BrevantaLibXml::instance().SignXML(request);
    EXPECT_EQ(result.error, 1) << result.errorMessage;
    // A count of exactly one also covers the saves above: a request that names its file never
    // opens the dialog.
    EXPECT_EQ(saveQuestions, 1);
    EXPECT_NE(saveFilter.find("*.xml"), std::string::npos) << saveFilter;
    EXPECT_EQ(result.filename, savePath);
    EXPECT_TRUE(QFile::exists(dir + "/chosen.xml"));

    // A save that fails keeps the signed document and the engine's (empty) message.
    request = signingRequest(std::string("XML:") + document);
    // The folders do not exist, so signing succeeds and only the write fails, which is reported as
    // -103.
    request.saveFileNames = {(dir + "/no/such/folder/out.xml").toStdString()};
    result = BrevantaLibXml::instance().SignXML(request);
    EXPECT_EQ(result.error, -103);
    // The result is not cleared here, although option 44 is not set: clearing belongs to a
    // successful save, and a caller can still store the signature elsewhere.
    EXPECT_TRUE(xmlsec1Verifies(QByteArray::fromStdString(result.result), "unsaved.xml"));
}

// A batch pairs its lists by index: input i takes path i, signature Id i and file name i. Each
// input gets its own result, while a fault in the request as a whole gives a single result for all
// of it.
TEST_F(XmlEntryPointsTest, BatchSignsEachInputAndRejectsUnevenLists)
{
    const QString dir = TestEnv::makeDir("batch");
    XmlRequest request = signingRequest(std::string("XML:") + document);
    // The last input is an unfinished tag. It must fail alone with -7 and leave the results of the
    // first two as they are.
    request.bytes = {std::string("XML:") + document, "XML:<other><x>1</x></other>", "XML:<broken"};
    // Batch node paths are taken as given: one per input.
    request.xmlNodePaths = {"X;", "X;", "X;"};
    request.sigId = {"first", "second", "third"};
    // File names are exempt from the equal-size rule. One name for three inputs saves the first
    // document and returns the others in their results.
    request.saveFileNames = {(dir + "/first.xml").toStdString()};
    std::vector<SigningResult> results = BrevantaLibXml::instance().BatchSignXML(request);
    ASSERT_EQ(results.size(), 3u);
    // The first saved (its result cleared), the second returned, the third cannot be parsed.
    EXPECT_EQ(results[0].error, 1) << results[0].errorMessage;
    EXPECT_EQ(results[0].result, "");
    const QByteArray first = TestEnv::readFile(dir + "/first.xml");
    EXPECT_TRUE(first.contains("Id=\"first\"")) << first.data();
    EXPECT_TRUE(xmlsec1Verifies(first, "batch-first.xml"));
    EXPECT_EQ(results[1].error, 1) << results[1].errorMessage;
    EXPECT_NE(results[1].result.find("Id=\"second\""), std::string::npos);
    EXPECT_TRUE(xmlsec1Verifies(QByteArray::fromStdString(results[1].result), "batch-second.xml"));
    EXPECT_EQ(results[2].error, -7);
    // The batch leaves the caller's list of names as it was and does not pad it to the number of
    // inputs.
    EXPECT_EQ(request.saveFileNames.size(), 1u);

    // Uneven or empty lists answer one -300 result and write no log line; a certificate is
    // needed even with an HMAC password.
    struct Case {
        const char* what;
        std::vector<std::string> bytes;
        std::vector<std::string> URIId;
        std::vector<CertificateInfo> filters;
        std::string hmac;
        int error;
        std::string message;
    };
    // In the first case two inputs meet one URIId, so 2 against 1 gives -300. The HMAC case has
    // even lists and fails with -3, unlike SignXML, which accepts a password without a
    // certificate.
    const std::vector<Case> cases = {
        {"one URIId for two inputs",
         {"XML:<a/>", "XML:<b/>"},
         {"x"},
         {filterFor("rsa")},
         "",
         -300,
         "For batch operations, all arrays must be empty or same size as number of input files/bytes:  "
         "references, URIId, sigId, xmlNodePaths, sigPlacementPaths"},
        {"no input", {}, {}, {filterFor("rsa")}, "", -300, "Empty input files/bytes array!"},
        {"HMAC without filter", {"XML:<a/>"}, {}, {}, "secret", -3, "User did not choose certificate"},
        {"filter naming nothing", {"XML:<a/>"}, {}, {filterFor("tsa")}, "", -27, "The ROOT store could not be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmlRequest batch = signingRequest("");
        batch.bytes = c.bytes;
        // signingRequest puts in one "X;" path. Left there, it would itself be an uneven list for
        // the two-input case and hide the list being tested.
        batch.xmlNodePaths.clear();
        batch.URIId = c.URIId;
        batch.certificates = c.filters;
        batch.hmacPassword = c.hmac;
        // Created after the request is built and anew for each case, so the lines it holds belong
        // to this BatchSignXML call.
        LogCapture log;
        results = BrevantaLibXml::instance().BatchSignXML(batch);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].error, c.error);
        EXPECT_EQ(results[0].errorMessage, c.message);
        // This holds both ways: -300 must leave the log without an error line, and the certificate
        // errors -3 and -27 must write one.
        EXPECT_EQ(log.lines("*** Brevanta Error").empty(), c.error == -300);
    }
}

// Checks the verification entry points on a valid signature first, then on input that makes the
// engine throw. An exception must reach the caller as a result with error 0 and the exception's
// text, not leave the entry point.
TEST_F(XmlEntryPointsTest, VerificationAnswersEvenWhenTheEngineThrows)
{
    XmlRequest sign = signingRequest(std::string("XML:") + document);
    const std::string signedXml = BrevantaLibXml::instance().SignXML(sign).result;
    XmlRequest request;
    request.contentType = 1;
    request.bytes = {"XML:" + signedXml};
    SigningResult result = BrevantaLibXml::instance().VerifyXML(request);
    EXPECT_EQ(result.error, 1) << result.errorMessage;
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.signatures[0].certificate.subject, "XML RSA Signer");
    result = BrevantaLibXml::instance().VerifyXMLSignatures(request);
    EXPECT_EQ(result.error, 1);
    ASSERT_EQ(result.signatures.size(), 1u);
    // The error of a single signature is separate from the error of the whole result: here the
    // result says 1 while its one signature says 0.
    EXPECT_EQ(result.signatures[0].error, 0);  // not a watermark Id
    EXPECT_GT(result.signatures[0].signingTime, 0);

    // A time-stamp signature whose time-stamp data cannot be read: the engine throws before
    // its own exception handling; the entry point answers with error 0 and the text.
    const std::string unreadable =
        "XML:<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"TimeStampToken\"><ds:SignedInfo/>"
        "<ds:Object><info/></ds:Object></ds:Signature>";
    request.bytes = {unreadable};
    result = BrevantaLibXml::instance().VerifyXML(request);
    EXPECT_EQ(result.error, 0);
    // The info element in the signature's Object is empty, and policy is the element whose absence
    // is reported.
    EXPECT_EQ(result.errorMessage, "Missing element 'policy'");
    TimestampRequest plain;
    plain.contentType = 1;
    plain.bytes = {unreadable};
    result = BrevantaLibXml::instance().VerifyTimestamp(plain);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.errorMessage, "Missing element 'policy'");

    // Without TSPFile the time-stamp check verifies the input's signatures with the request's
    // options only: filters and language do not matter.
    plain.bytes = {"XML:" + signedXml};
    // The document was signed with "rsa", so a filter for "tsa" would not match its signer.
    // Getting the RSA signer back shows that the filter was not applied.
    plain.certificates = {filterFor("tsa")};
    plain.options = {VAXEL_OPTION_DONT_CERT_CHAIN};
    result = BrevantaLibXml::instance().VerifyTimestamp(plain);
    EXPECT_EQ(result.error, 1) << result.errorMessage;
    ASSERT_EQ(result.signatures.size(), 1u);
    EXPECT_EQ(result.signatures[0].certificate.subject, "XML RSA Signer");
}

// Takes a time stamp through its whole life: requested, checked against its input, checked against
// another input, and added to an existing signature. Two simulated services run side by side
// because the XML and RFC 3161 forms use different protocols.
TEST_F(XmlEntryPointsTest, TimestampEntries)
{
    XmlSigFixture::XmlTsaSimulator xmlService(pki);
    XmlSigFixture::XmlTsaSimulator rfcService(pki, false, "rfc3161-tsa.py");
    ASSERT_TRUE(xmlService.running() && rfcService.running());
    const std::string input = std::string("XML:") + document;

    TimestampRequest request;
    request.contentType = 1;
    request.bytes = {input};
    // The last part of the address selects how the simulator answers; "granted" is the plain
    // success.
    request.TSAServer = xmlService.url("granted").toStdString();
    request.options = {VAXEL_OPTION_SHA256};
    // A filter naming no root certificate: -3, not -27.
    request.certificates = {filterFor("rsa")};
    SigningResult result = BrevantaLibXml::instance().Timestamp(request);
    EXPECT_EQ(result.error, -3);
    EXPECT_EQ(result.errorMessage, "User did not choose certificate");

    // An empty filter list is fine here and the request goes out without a certificate, whereas
    // SignXML answers -3 to it.
    request.certificates.clear();
    const SigningResult stamp = BrevantaLibXml::instance().Timestamp(request);
    ASSERT_EQ(stamp.error, 1) << stamp.errorMessage;
    // The stamp is a bare ds:Signature element with no XML declaration before it, which lets it be
    // passed on as "XML:" plus text.
    EXPECT_EQ(stamp.result.find("<ds:Signature"), 0u);

    TimestampRequest check = request;
    // A filled TSPFile changes what VerifyTimestamp does: it compares the separate stamp with the
    // input's digest instead of checking signatures inside the input.
    check.TSPFile = "XML:" + stamp.result;
    result = BrevantaLibXml::instance().VerifyTimestamp(check);
    EXPECT_EQ(result.error, 1) << result.errorMessage;
    ASSERT_EQ(result.timestamps.size(), 1u);
    // The stamp itself is unchanged and still valid. Only the input differs, so the answer is the
    // digest mismatch -55.
    check.bytes = {"XML:<other/>"};
    result = BrevantaLibXml::instance().VerifyTimestamp(check);
    EXPECT_EQ(result.error, -55);
    EXPECT_EQ(result.errorMessage, "Digests doesn't match");

    // RFC 3161: a token over the document's digest that openssl accepts.
    request.TSAServer = rfcService.url("granted").toStdString();
    request.options.insert(VAXEL_OPTION_RFC3161_TIMESTAMP);
    result = BrevantaLibXml::instance().Timestamp(request);
    ASSERT_EQ(result.error, 1) << result.errorMessage;
    const QString token = TestEnv::writeFile(TestEnv::root() + "/token.tst",
                                             QByteArray::fromBase64(QByteArray::fromStdString(result.result)));
    // The file holds the text without the "XML:" prefix. openssl hashes it itself and compares the
    // hash with the one in the token, so the prefix must not have been part of the stamped data.
    const QString data = TestEnv::writeFile(TestEnv::root() + "/doc.xml", document);
    EXPECT_EQ(TestEnv::run("openssl",
                           {"ts", "-verify", "-token_in", "-in", token, "-data", data, "-CAfile", pki.cert("root")}),
              0);

    // Option 43: a XAdES-T time stamp added to the input's signature, in both forms.
    XmlRequest sign = signingRequest(input);
    // Signed once and stamped afresh from the same text in each pass, so every stamped document
    // carries exactly one time stamp.
    const std::string signedXml = BrevantaLibXml::instance().SignXML(sign).result;
    for (const bool rfc3161 : {false, true}) {
        SCOPED_TRACE(rfc3161 ? "RFC 3161" : "XML");
        TimestampRequest xades;
        xades.contentType = 1;
        xades.bytes = {"XML:" + signedXml};
        xades.TSAServer = (rfc3161 ? rfcService : xmlService).url("granted").toStdString();
        xades.options = {VAXEL_OPTION_XADES_TIMESTAMP, VAXEL_OPTION_SHA256};
        if (rfc3161)
            xades.options.insert(VAXEL_OPTION_RFC3161_TIMESTAMP);
        result = BrevantaLibXml::instance().Timestamp(xades);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        EXPECT_NE(result.result.find(rfc3161 ? "EncapsulatedTimeStamp" : "XMLTimeStamp"), std::string::npos);
        XmlRequest verify;
        verify.contentType = 1;
        verify.bytes = {"XML:" + result.result};
        const SigningResult verified = BrevantaLibXml::instance().VerifyXML(verify);
        EXPECT_EQ(verified.error, 1) << verified.errorMessage;
        ASSERT_EQ(verified.signatures.size(), 1u);
        EXPECT_EQ(verified.signatures[0].certificate.subject, "XML RSA Signer");
        // The signer comes first and the time-stamp authority second, both taken from the
        // document.
        ASSERT_EQ(verified.certificates.size(), 2u);
        EXPECT_EQ(verified.certificates[1].subject, "XML Test TSA");
        EXPECT_EQ(verified.timestamps.size(), 1u);
    }
}

// The requests of a web page, through the request controllers that zentrel-sign runs.
TEST_F(XmlEntryPointsTest, ZentrelSignSignsVerifiesAndSavesXml)
{
    // The command of the README: the certificate chosen by position, its result verified.
    const QJsonObject signBody{{"contentType", "bytes"},
                               {"bytes", texts({"XML:<a>hi</a>"})},
                               {"xmlNodePaths", texts({"X;"})},
                               {"options", texts({"SIG_TYPE_ENVELOPED", "VAXEL_OPTION_XADES_BES"})}};
    // "--choose 0" takes whichever certificate is offered first. The test does not assume which
    // one that is: it reads the subject from the reply and expects the same subject from the
    // verification.
    const SignRun signedRun = zentrelSign({"SignXML", "--choose", "0"}, signBody);
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.out.toStdString();
    const QString signedXml = signedRun.reply.value("result").toString();
    EXPECT_TRUE(xmlsec1Verifies(signedXml.toUtf8(), "tool-signed.xml"));
    const QString chosen = signedRun.reply.value("certificates").toArray().at(0).toObject().value("subject").toString();

    const SignRun verifyRun =
        zentrelSign({"VerifyXML"}, QJsonObject{{"contentType", "bytes"}, {"bytes", texts({"XML:" + signedXml})}});
    ASSERT_EQ(verifyRun.exitCode, 0) << verifyRun.out.toStdString();
    const QJsonArray signatures = verifyRun.reply.value("signatures").toArray();
    ASSERT_EQ(signatures.size(), 1);
    EXPECT_EQ(signatures.at(0).toObject().value("error").toInt(), 1);
    EXPECT_EQ(verifyRun.reply.value("certificates").toArray().at(0).toObject().value("subject").toString(), chosen);

    // A batch of two saved to files, the certificate named by its thumbprint.
    const QString dir = TestEnv::makeDir("tool-batch");
    const QJsonObject batchBody{
        {"contentType", "bytes"},
        {"bytes", texts({"XML:<a>one</a>", "XML:<b>two</b>"})},
        {"xmlNodePaths", texts({"X;", "X;"})},
        {"options", texts({"SIG_TYPE_ENVELOPED", "VAXEL_OPTION_XADES_BES", "VAXEL_OPTION_SHA256"})},
        {"certificates", QJsonArray{QJsonObject{{"certHash", QString::fromStdString(filterFor("rsa").certHash)}}}},
        {"saveFileNames", texts({dir + "/one.xml", dir + "/two.xml"})}};
    const SignRun batchRun = zentrelSign({"BatchSignXML", "--choose", "0"}, batchBody);
    ASSERT_EQ(batchRun.exitCode, 0) << batchRun.out.toStdString();
    // Each name is both the file's name and the text inside its document, so two results written
    // to each other's files would be noticed.
    for (const QString name : {"one", "two"}) {
        const QByteArray saved = TestEnv::readFile(dir + "/" + name + ".xml");
        EXPECT_TRUE(saved.contains(name.toUtf8())) << name.toStdString();
        EXPECT_TRUE(xmlsec1Verifies(saved, "tool-" + name + ".xml")) << name.toStdString();
    }

    // Two inputs and one sigId break the equal-size rule. The tool must turn the batch's error
    // into exit code 1 and still print the message.
    const SignRun unevenRun =
        zentrelSign({"BatchSignXML", "--choose", "0"}, QJsonObject{{"contentType", "bytes"},
                                                                   {"bytes", texts({"XML:<a/>", "XML:<b/>"})},
                                                                   {"sigId", texts({"one"})},
                                                                   {"certificates", batchBody.value("certificates")}});
    EXPECT_EQ(unevenRun.exitCode, 1);
    EXPECT_NE(unevenRun.out.indexOf("all arrays must be empty"), -1) << unevenRun.out.toStdString();
}
