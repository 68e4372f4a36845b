// Decryption in the XML process: the private key stays in this process, which the XML process
// asks for the key of a certificate and for each decryption of an encrypted key with it, as often
// as xmlWorkerKeyRequests allows per document.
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

    // Finding the key is one request, decrypting the encrypted key with it another; the key is
    // found by the named certificate or by the encrypted key's KeyInfo alike.
    const struct {
        int allowance;
        bool named;
        bool decrypts;
    } cases[] = {{0, true, false},  {1, true, false}, {2, true, true},
                 {1, false, false}, {2, false, true}, {16, false, true}};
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
            EXPECT_EQ(decrypted.errorMessage,
                      "The document was refused: it asked for the use of a private key more than " +
                          std::to_string(c.allowance) + " times");
            EXPECT_EQ(decrypted.result, "");
        }
        EXPECT_EQ(bridge.choiceQuestions, 0);
    }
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
