// The RFC 3161 client against a loopback TSA (openssl ts -reply behind python3).
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "signing/Base64.h"
#include "signing/RFC3161Client.h"
#include "signing/TrustLists.h"

namespace {

// Gives the 32 raw bytes, not hex text, since CreateQuery takes the digest itself.
std::vector<unsigned char> sha256(const QByteArray& data)
{
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    return std::vector<unsigned char>(digest.begin(), digest.end());
}

}  // namespace

// One granted stamp is checked in full, then come answers that must be refused after sending, and
// last the calls that must fail without reaching the server.
TEST(Rfc3161Client, AcceptsOnlyVerifiedAnswersToItsQuery)
{
    XmlSigFixture::Pki pki;
    XmlSigFixture::populate(pki, false);
    // Send refuses a host that is not on the list, as the localhost case further down shows, so
    // this must come before the first request.
    addAllowedTsaHost("127.0.0.1");
    XmlSigFixture::XmlTsaSimulator tsa(pki, false, "rfc3161-tsa.py");
    ASSERT_TRUE(tsa.running());
    const std::vector<unsigned char> digest = sha256("stamp this");

    RFC3161Client client;
    // Hash type 4 goes with a SHA-256 digest; the record read from the answer names it "sha256".
    ASSERT_TRUE(client.CreateQuery(digest, 4));
    ASSERT_TRUE(client.Send(tsa.url("granted").toStdString())) << client.result.errorMessage;
    EXPECT_EQ(client.result.error, 1);
    EXPECT_EQ(client.record.policy, "1.2.3.4.1");
    EXPECT_EQ(client.record.digestAlg, "sha256");
    EXPECT_EQ(client.record.digest, base64Encode(digest));
    EXPECT_EQ(client.record.creationTime.substr(client.record.creationTime.size() - 4), " GMT");
    EXPECT_FALSE(client.record.nonce.empty());
    // Searches for a character that is neither a lower-case hex digit nor a space; npos means
    // there is none.
    EXPECT_EQ(client.record.serialNumber.find_first_not_of("0123456789abcdef "), std::string::npos);
    const QString tokenFile =
        TestEnv::writeFile(TestEnv::root() + "/token.der",
                           QByteArray(reinterpret_cast<const char*>(client.token.data()), int(client.token.size())));
    // A second opinion from openssl: the saved token must match the digest, passed as 64 hex
    // digits, and chain to the root. The -token_in option is needed because the file holds the
    // bare token and not a whole response.
    EXPECT_EQ(TestEnv::run("openssl", {"ts", "-verify", "-token_in", "-in", tokenFile, "-digest",
                                       QByteArray(reinterpret_cast<const char*>(digest.data()), 32).toHex(), "-CAfile",
                                       pki.cert("root")}),
              0);

    struct Case {
        const char* mode;
        std::string messageStart;
    };
    const Case cases[] = {
        {"rejected", "TSA response is error : 2  TSA error info : Status: Rejected.  Status description: "},
        {"empty", "Error executing TSA request : "},
        {"foreign-nonce", "Error verifying TSA response : "},
        {"wrong-imprint", "Error verifying TSA response : "},
        {"untrusted", "Error verifying TSA response : "},
    };
    for (const Case& c : cases) {
        RFC3161Client refused;
        ASSERT_TRUE(refused.CreateQuery(digest, 4));
        EXPECT_FALSE(refused.Send(tsa.url(c.mode).toStdString())) << c.mode;
        EXPECT_EQ(refused.result.error, -1) << c.mode;
        // Compares the start of the message only, since what follows it is not fixed here; the
        // full text is printed on failure.
        EXPECT_EQ(refused.result.errorMessage.compare(0, c.messageStart.size(), c.messageStart), 0)
            << c.mode << ": " << refused.result.errorMessage;
        EXPECT_TRUE(refused.token.empty()) << c.mode;
    }

    // Refused before anything is sent.
    const int sent = tsa.requests().size();
    struct Early {
        std::vector<unsigned char> digest;
        int hashType;
        std::string url;
        int code;
        std::string message;
    };
    // Type 0 fails at the hash lookup; type 1 passes it but no query can be made with this digest.
    // The last row reaches the same machine by another name, and the name is what the list is
    // checked against.
    const Early early[] = {
        {digest, 0, "", -1, "error retrieving hash method from openssl"},
        {digest, 1, "", -1, "error creating tsa query"},
        {digest, 4, "", -204, "Missing or empty TSAServer parameter."},
        {digest, 4, tsa.url("granted").replace("127.0.0.1", "localhost").toStdString(), -204,
         "Error : unauthorized TSA localhost"},
    };
    for (const Early& e : early) {
        RFC3161Client client;
        // When CreateQuery fails, its code and message are already in client.result, and Send is
        // skipped so that it cannot replace them.
        if (client.CreateQuery(e.digest, e.hashType)) {
            EXPECT_FALSE(client.Send(e.url));
        }
        EXPECT_EQ(client.result.error, e.code) << e.message;
        EXPECT_EQ(client.result.errorMessage, e.message);
    }
    // The missing query is reported before the empty address: the message speaks of the request,
    // not of the TSAServer parameter.
    RFC3161Client unqueried;
    EXPECT_FALSE(unqueried.Send(""));
    EXPECT_EQ(unqueried.result.errorMessage, "Error : empty TSA request");
    EXPECT_EQ(tsa.requests().size(), sent);
}
