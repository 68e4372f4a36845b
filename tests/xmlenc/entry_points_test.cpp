// The library's encryption and decryption entry points: certificate look-up, saving, the
// biometric-data shape, and the request controller run by zentrel-sign.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <map>

#include "EncFixture.h"
#include "TestEnv.h"
#include "platform/certstore/SystemStore.h"
#include "signing/NameTables.h"
#include "signing/ResultSaving.h"
#include "signing/SigningResult.h"
#include "xmlsig/BrevantaLibXml.h"

using namespace EncFixture;

namespace {

// gtest constructs a new fixture object for each test, so pki and bridge start anew and populate
// runs before every test body.
class EncryptionEntryPoints : public ::testing::Test {
protected:
    void SetUp() override { populate(pki); }
    Pki pki;
    // Tests set savePath here to answer the save dialog, and read saveQuestions and
    // choiceQuestions to learn whether a dialog was asked for.
    BridgeAnswers bridge;
};

TEST_F(EncryptionEntryPoints, EncryptFindsTheCertificateOfTheFirstFilter)
{
    // An error of 1 means success. The recipient is compared only then, so the failing rows leave
    // it empty.
    struct Case {
        const char* name;
        std::vector<QString> filters;
        std::set<std::int32_t> options;
        int error;
        std::string message;
        std::string recipient;
    };
    // The two carol rows differ only in VAXEL_OPTION_ENCRYPT_MY_STORE: the same filter succeeds
    // without it and ends with -27 with it, which shows that the option narrows the look-up to the
    // personal store.
    const std::vector<Case> cases = {
        {"no filter", {}, {}, -3, "User did not choose certificate", ""},
        {"filter naming no certificate of the people stores",
         {"root"},
         {},
         -27,
         "The ROOT store could not be opened",
         ""},
        {"someone else's certificate", {"carol"}, {}, 1, "", "Enc Carol"},
        {"someone else's certificate, personal store only",
         {"carol"},
         {VAXEL_OPTION_ENCRYPT_MY_STORE},
         -27,
         "The ROOT store could not be opened",
         ""},
        {"only the first filter is a recipient", {"bob", "alice"}, {}, 1, "", "Enc Bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a request of its own, because the filters are appended with push_back and
        // would otherwise add up from row to row.
        XmlRequest request = bytesRequest("XML:<a>secret</a>", "X;", c.options);
        for (const QString& name : c.filters)
            request.certificates.push_back(filterFor(pki, name));
        const SigningResult result = BrevantaLibXml::instance().Encrypt(request);
        EXPECT_EQ(result.error, c.error) << result.errorMessage;
        EXPECT_EQ(result.errorMessage, c.message);
        if (c.error == 1) {
            // Comparing the whole list also checks the count: for the filters bob and alice it
            // must be exactly {"Enc Bob"}, so a second EncryptedKey for alice would fail here.
            EXPECT_EQ(attributeValues(result.result, "xenc:EncryptedKey", "Recipient"),
                      std::vector<std::string>{c.recipient});
        }
    }

    // Unusable certificate data ends with the same -27 and ROOT store message as a filter that
    // matches nothing, so the result alone does not tell the two cases apart.
    XmlRequest request = bytesRequest("XML:<a>secret</a>", "X;");
    const SigningResult notCertificate =
        BrevantaLibXml::instance().EncryptForCertificate(request, "bm90IGEgY2VydGlmaWNhdGU=");
    EXPECT_EQ(notCertificate.error, -27);
    EXPECT_EQ(notCertificate.errorMessage, "The ROOT store could not be opened");
}

TEST_F(EncryptionEntryPoints, SavingTheResult)
{
    const QString dir = TestEnv::makeDir("out");
    // This one request serves all the XML encryptions of the test, so each step must set the
    // options and file names it depends on; what it leaves alone carries over from the step
    // before.
    XmlRequest request = bytesRequest("XML:<a>secret</a>", "X;");
    request.certificates = {filterFor(pki, "alice")};

    // Option 45 alone starts no save: the document comes back, no dialog is shown.
    request.options = {VAXEL_OPTION_SAVE_DIALOG};
    SigningResult result = BrevantaLibXml::instance().Encrypt(request);
    EXPECT_EQ(result.error, 1);
    EXPECT_EQ(bridge.saveQuestions, 0);
    EXPECT_EQ(elementCount(result.result, "xenc:EncryptedData"), 1);
    EXPECT_EQ(result.filename, "");

    // A file name: saved there; the result keeps the document only with option 44.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "option 44" : "without option 44");
        const QString path = dir + (keep ? "/kept.xml" : "/saved.xml");
        request.options = keep ? std::set<std::int32_t>{VAXEL_OPTION_RETURN_BYTES} : std::set<std::int32_t>{};
        request.saveFileNames = {path.toStdString()};
        result = BrevantaLibXml::instance().Encrypt(request);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        EXPECT_EQ(result.filename, path.toStdString());
        const QByteArray saved = TestEnv::readFile(path);
        EXPECT_EQ(elementCount(saved.toStdString(), "xenc:EncryptedData"), 1);
        // With option 44 the result must equal the file byte for byte. Without it the caller gets
        // the file name and an empty result.
        EXPECT_EQ(result.result, keep ? saved.toStdString() : std::string());
    }

    // With option 45 and a file name the dialog decides: its path, or nothing when cancelled.
    request.options = {VAXEL_OPTION_SAVE_DIALOG};
    // The proposed and the chosen name differ so that the checks below can tell which one was
    // used: only chosen.xml may exist afterwards.
    request.saveFileNames = {(dir + "/proposed.xml").toStdString()};
    bridge.savePath = (dir + "/chosen.xml").toStdString();
    result = BrevantaLibXml::instance().Encrypt(request);
    EXPECT_EQ(result.error, 1);
    EXPECT_EQ(result.filename, bridge.savePath);
    EXPECT_TRUE(QFile::exists(dir + "/chosen.xml"));
    EXPECT_FALSE(QFile::exists(dir + "/proposed.xml"));

    // An empty savePath stands for a cancelled dialog.
    bridge.savePath.clear();
    SigningResult data;
    data.result = "bytes";
    std::string path = (dir + "/cancelled.xml").toStdString();
    // Called directly to see both its return code and what it does to the path, which it must
    // empty. The request still carries option 45 from the step above.
    EXPECT_EQ(saveResultData(data, path, "*.xml", request), -103);
    EXPECT_EQ(path, "");
    EXPECT_FALSE(QFile::exists(dir + "/cancelled.xml"));

    // A file that cannot be written: -103, the output stays in the result.
    request.options.clear();
    // The test never creates these folders, so the save has to fail.
    request.saveFileNames = {(dir + "/no/such/folder/out.xml").toStdString()};
    result = BrevantaLibXml::instance().Encrypt(request);
    EXPECT_EQ(result.error, -103);
    // Option 44 is not set here, yet the document must come back: a failed save must not lose the
    // output.
    EXPECT_EQ(elementCount(result.result, "xenc:EncryptedData"), 1);

    // A decrypted whole input is saved as its bytes; the result holds their Base64 text only
    // with option 44.
    const std::string binary("\x01\x02\x00\xff binary", 11);
    // The length 11 given for binary counts four escaped bytes, a space and six letters. Without
    // it the string would end at the zero byte, after two bytes, and the test would no longer
    // cover data with zero bytes.
    XmlRequest encryptBinary = bytesRequest("BASE64:" + QByteArray::fromStdString(binary).toBase64().toStdString());
    encryptBinary.certificates = {filterFor(pki, "alice")};
    const std::string encrypted = BrevantaLibXml::instance().Encrypt(encryptBinary).result;
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "decrypted, option 44" : "decrypted, without option 44");
        const QString out = dir + (keep ? "/plain-kept.bin" : "/plain.bin");
        XmlRequest decrypt = bytesRequest("XML:" + encrypted);
        decrypt.certificates = {filterFor(pki, "alice")};
        if (keep)
            decrypt.options = {VAXEL_OPTION_RETURN_BYTES};
        decrypt.saveFileNames = {out.toStdString()};
        result = BrevantaLibXml::instance().Decrypt(decrypt);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        // The file holds the raw bytes, while the result, when kept, holds their Base64 text. That
        // text goes into result, so resultBase64 stays empty in both passes.
        EXPECT_EQ(TestEnv::readFile(out).toStdString(), binary);
        EXPECT_EQ(result.result, keep ? QByteArray::fromStdString(binary).toBase64().toStdString() : std::string());
        EXPECT_EQ(result.resultBase64, "");
    }
}

// What the biometric-data service does: captured data encrypted for the biometric
// certificate given as Base64 DER, and decrypted with that certificate named.
TEST_F(EncryptionEntryPoints, BiometricShapeRoundTrips)
{
    const std::string biometric = "<B><sig>AAECAwQ=</sig><device>pad</device></B>";
    // The two INCLUDE options account for the X509IssuerSerial and X509SubjectName elements
    // checked below.
    const std::set<std::int32_t> options = {VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_DONT_CERT_CHAIN,
                                            VAXEL_OPTION_INCLUDE_SN_ISSUER, VAXEL_OPTION_INCLUDE_SUBJECT};
    XmlRequest request = bytesRequest("XML:" + biometric, "X;", options);
    const SigningResult encrypted =
        BrevantaLibXml::instance().EncryptForCertificate(request, certificateBase64(pki, "alice"));
    ASSERT_EQ(encrypted.error, 1) << encrypted.errorMessage;
    EXPECT_EQ(encrypted.errorMessage, "");
    const std::string& out = encrypted.result;
    // With a start position of 0, rfind can match only at the very beginning, so it returns 0 or
    // npos. This checks that EncryptedData directly follows the declaration as the root element.
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><xenc:EncryptedData", 0), 0u)
        << out;
    EXPECT_EQ(attributeValues(out, "xenc:EncryptedData", "Type"),
              std::vector<std::string>{"http://www.w3.org/2001/04/xmlenc#Element"});
    EXPECT_EQ(attributeValues(out, "xenc:EncryptedKey", "Recipient"), std::vector<std::string>{"Enc Alice"});
    EXPECT_EQ(elementCount(out, "ds:X509IssuerSerial"), 1);
    EXPECT_NE(out.find("<ds:X509SubjectName>CN=Enc Alice, O=Zentrel Test, C=SI</ds:X509SubjectName>"),
              std::string::npos)
        << out;
    // The certificate itself is not embedded; the issuer, serial number and subject are what
    // identify it in the output.
    EXPECT_EQ(elementCount(out, "ds:X509Certificate"), 0);

    QByteArray byXmlsec;
    // A separate implementation has to open the output too, so a mistake made alike in the
    // library's encryption and decryption would still show.
    ASSERT_EQ(xmlsec1Decrypt(pki, "alice", QByteArray::fromStdString(out), byXmlsec), 0) << byXmlsec.data();
    EXPECT_TRUE(byXmlsec.contains(QByteArray::fromStdString(biometric))) << byXmlsec.data();

    XmlRequest decrypt = bytesRequest("XML:" + out, "", {VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_DONT_CERT_CHAIN});
    decrypt.certificates = {filterFor(pki, "alice")};
    const SigningResult decrypted = BrevantaLibXml::instance().Decrypt(decrypt);
    ASSERT_EQ(decrypted.error, 1) << decrypted.errorMessage;
    // The input had no XML declaration; the decrypted document has one in front of the otherwise
    // unchanged text.
    EXPECT_EQ(decrypted.result, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>" + biometric);
    // The filter already names the certificate, so no choice may be asked for.
    EXPECT_EQ(bridge.choiceQuestions, 0);
}

// The command of the README: zentrel-sign runs the encryption controller, the certificate
// choice answered by position; xmlsec1 opens the result with the chosen certificate's key.
TEST_F(EncryptionEntryPoints, ZentrelSignEncryptsForTheChosenCertificate)
{
    // The choice lists every certificate that may be encrypted for; the EC one cannot.
    using namespace Platform::Certstore;
    const QString personal = locationRoot(Location::CurrentUser) + "/CurrentUser/MY";
    // The removal must succeed: if the EC certificate were stored under another name, the test
    // stops here instead of leaving it among the choices.
    ASSERT_TRUE(QFile::remove(personal + "/ec.cer"));
    QProcess tool;
    // The tool is a separate process, so its own argument answers the choice, not the fixture's
    // bridge.
    tool.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), {"Encrypt", "--choose", "0"});
    ASSERT_TRUE(tool.waitForStarted(10000));
    tool.write(R"({"contentType":"bytes","bytes":["XML:<a>secret</a>"],"xmlNodePaths":["X;"]})");
    // Closing the channel marks the end of the input for a tool that reads its request until then.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(60000));
    const QByteArray out = tool.readAllStandardOutput();
    ASSERT_EQ(tool.exitCode(), 0) << out.toStdString() << tool.readAllStandardError().toStdString();
    const QJsonObject reply = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(reply.value("error").toInt(), 1);
    // A missing entry does not crash here: Qt yields an empty subject, which the look-up in
    // holders then rejects.
    const QString subject = reply.value("certificates").toArray().at(0).toObject().value("subject").toString();
    // Position 0 does not say whose certificate was chosen, so the subject in the reply is mapped
    // to the name under which pki keeps the key.
    const std::map<QString, QString> holders = {
        {"Enc Alice", "alice"}, {"Enc Bob", "bob"}, {"Enc Carol", "carol"}, {"Enc No Key", "nokey"}};
    ASSERT_TRUE(holders.count(subject)) << subject.toStdString();

    QByteArray decrypted;
    ASSERT_EQ(xmlsec1Decrypt(pki, holders.at(subject), reply.value("result").toString().toUtf8(), decrypted), 0)
        << decrypted.data();
    EXPECT_TRUE(decrypted.contains("<a>secret</a>")) << decrypted.data();
}

}  // namespace
