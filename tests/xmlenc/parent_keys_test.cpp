// Decryption in the XML process: the private key stays in this process, which the XML process
// asks for the key of a certificate (once per certificate, for as many certificates as
// xmlWorkerKeyRequests allows per document) and for each decryption of an encrypted key with it,
// as many as the document's EncryptedKeys.
#include <gtest/gtest.h>

#include <QDir>

#include "EncFixture.h"
#include "TestEnv.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "xmlsig/BrevantaLibXml.h"

using namespace EncFixture;

namespace {

class ParentKeys : public ::testing::Test {
protected:
    void SetUp() override { populate(pki); }
    Pki pki;
    BridgeAnswers bridge;
};

// Makes the folder the settings are read from hold only xmlWorkerKeyRequests=allowance.
void allowKeyRequests(int allowance)
{
    const QString folder = TestEnv::makeDir("ini-" + QString::number(allowance));
    TestEnv::writeFile(folder + "/zentrel.ini",
                       "[signing]\nxmlWorkerKeyRequests=" + QByteArray::number(allowance) + "\n");
    QDir::setCurrent(folder);
}

TEST_F(ParentKeys, TheKeyIsUsedThroughThisProcessAsOftenAsAllowed)
{
    const std::string secret = "<B><sig>AAECAwQ=</sig></B>";
    XmlRequest encrypt =
        bytesRequest("XML:" + secret, "X;", {VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_INCLUDE_SN_ISSUER});
    const SigningResult encrypted =
        BrevantaLibXml::instance().EncryptForCertificate(encrypt, certificateBase64(pki, "alice"));
    ASSERT_EQ(encrypted.error, 1) << encrypted.errorMessage;

    // The allowance counts certificates whose keys are asked for; the decryption of the encrypted
    // key with it is not one of them. The key is found by the named certificate or by the
    // encrypted key's KeyInfo alike.
    const struct {
        int allowance;
        bool named;
        bool decrypts;
    } cases[] = {{0, true, false}, {1, true, true}, {0, false, false}, {1, false, true}, {16, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "allowance " << c.allowance << (c.named ? ", named" : ", by KeyInfo"));
        allowKeyRequests(c.allowance);
        XmlRequest request =
            bytesRequest("XML:" + encrypted.result, "", {VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_DONT_CERT_TIME});
        if (c.named)
            request.certificates = {filterFor(pki, "alice")};
        const SigningResult decrypted = BrevantaLibXml::instance().Decrypt(request);
        if (c.decrypts) {
            EXPECT_EQ(decrypted.error, 1) << decrypted.errorMessage;
            EXPECT_NE(decrypted.result.find(secret), std::string::npos) << decrypted.result;
            // The request describes the certificate whose key the parent used.
            ASSERT_EQ(request.certificates.size(), 1u);
            EXPECT_EQ(request.certificates[0].subject, "Enc Alice");
        } else {
            EXPECT_NE(decrypted.error, 1);
            EXPECT_EQ(decrypted.errorMessage, "The document was refused: it asked for the private keys of more than " +
                                                  std::to_string(c.allowance) + " certificates");
            EXPECT_EQ(decrypted.result, "");
        }
        EXPECT_EQ(bridge.choiceQuestions, 0);
    }
}

// The key found for a certificate opens every EncryptedData that names it, and a document's
// recipients are tried one EncryptedKey after the other, as many as the document holds: what users
// make decrypts whole with the default settings (the certificate's chain checked), the
// certificate asked for once however often it is named. xmlsec1 decrypts the same documents.
TEST_F(ParentKeys, EveryEncryptedDataAndRecipientOfADocumentIsOpened)
{
    // The default allowance, whatever a test before left.
    allowKeyRequests(16);
    const int elements = 150;
    const int recipients = 101;
    std::string input = "XML:<doc>";
    std::string paths;
    for (int i = 0; i < elements; ++i) {
        input += "<s>secret " + std::to_string(i) + "</s>";
        paths += std::to_string(i) + ";X;";
    }
    input += "</doc>";
    const auto encryptFor = [&](const QString& name, const std::string& text, const std::string& path) {
        XmlRequest encrypt = bytesRequest(text, path, {VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_INCLUDE_SN_ISSUER});
        const SigningResult encrypted =
            BrevantaLibXml::instance().EncryptForCertificate(encrypt, certificateBase64(pki, name));
        EXPECT_EQ(encrypted.error, 1) << encrypted.errorMessage;
        return encrypted.result;
    };
    const std::string manyData = encryptFor("alice", input, paths);
    ASSERT_EQ(elementCount(manyData, "xenc:EncryptedData"), elements);

    // One EncryptedData for all recipients, the user's key last: the others' EncryptedKeys name
    // a certificate of the personal store without a key.
    const std::string forAlice = encryptFor("alice", "XML:<doc><s>for many</s></doc>", "0;X;");
    const std::string forNoKey = encryptFor("nokey", "XML:<doc><s>other</s></doc>", "0;X;");
    const std::string keyStart = "<xenc:EncryptedKey";
    const std::string keyEnd = "</xenc:EncryptedKey>";
    const std::size_t otherStart = forNoKey.find(keyStart);
    const std::size_t otherEnd = forNoKey.find(keyEnd, otherStart);
    ASSERT_NE(otherEnd, std::string::npos) << forNoKey;
    const std::string otherKey = forNoKey.substr(otherStart, otherEnd + keyEnd.size() - otherStart);
    std::string manyRecipients = forAlice;
    const std::size_t aliceKey = manyRecipients.find(keyStart);
    ASSERT_NE(aliceKey, std::string::npos) << forAlice;
    for (int i = 1; i < recipients; ++i)
        manyRecipients.insert(aliceKey, otherKey);
    ASSERT_EQ(elementCount(manyRecipients, "xenc:EncryptedKey"), recipients);

    const struct {
        const char* name;
        const std::string& document;
        std::vector<std::string> secrets;
    } cases[] = {
        {"150 EncryptedData for one recipient", manyData, {"secret 0", "secret 99", "secret 149"}},
        {"one EncryptedData for 101 recipients", manyRecipients, {"for many"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlRequest request = bytesRequest("XML:" + c.document, "", {});
        const SigningResult decrypted = BrevantaLibXml::instance().Decrypt(request);
        ASSERT_EQ(decrypted.error, 1) << decrypted.errorMessage;
        EXPECT_EQ(decrypted.result.find("EncryptedData"), std::string::npos) << decrypted.result;
        for (const std::string& secret : c.secrets)
            EXPECT_NE(decrypted.result.find("<s>" + secret + "</s>"), std::string::npos) << decrypted.result;
        ASSERT_EQ(request.certificates.size(), 1u);
        EXPECT_EQ(request.certificates[0].subject, "Enc Alice");
        // Time and chain checked and passed.
        ASSERT_FALSE(decrypted.certificates.empty());
        for (const CertificateInfo& checked : decrypted.certificates)
            EXPECT_EQ(checked.status, "11XX");

        // xmlsec1 opens the first EncryptedData of a document.
        QByteArray out;
        EXPECT_EQ(xmlsec1Decrypt(pki, "alice", QByteArray::fromStdString(c.document), out), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QByteArray::fromStdString("<s>" + c.secrets.front() + "</s>")))
            << out.left(2000).toStdString();
    }
    EXPECT_EQ(bridge.choiceQuestions, 0);
}

// Without a key for any encrypted key, the user's choice is asked here, and the chosen
// certificate's key opens the document.
TEST_F(ParentKeys, TheCertificateChoiceIsAskedHere)
{
    XmlRequest encrypt = bytesRequest("XML:<a>chosen</a>", "X;", {VAXEL_OPTION_DONT_CERT_CHAIN});
    const SigningResult encrypted =
        BrevantaLibXml::instance().EncryptForCertificate(encrypt, certificateBase64(pki, "bob"));
    ASSERT_EQ(encrypted.error, 1) << encrypted.errorMessage;
    // The encrypted key names no certificate: only the choice can find bob's key.
    XmlRequest request =
        bytesRequest("XML:" + encrypted.result, "", {VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_DONT_CERT_TIME});
    bridge.chooses = true;
    bridge.chosen = filterFor(pki, "bob");
    const SigningResult decrypted = BrevantaLibXml::instance().Decrypt(request);
    EXPECT_EQ(decrypted.error, 1) << decrypted.errorMessage;
    EXPECT_NE(decrypted.result.find("<a>chosen</a>"), std::string::npos) << decrypted.result;
    EXPECT_EQ(bridge.choiceQuestions, 1);

    bridge.chooses = false;
    XmlRequest refused =
        bytesRequest("XML:" + encrypted.result, "", {VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_DONT_CERT_TIME});
    EXPECT_EQ(BrevantaLibXml::instance().Decrypt(refused).error, ResultCode::NoCertificateChosen);
    EXPECT_EQ(bridge.choiceQuestions, 2);
}

}  // namespace
