// The RFC 3161 client against the simulated authority: queries, the host list, and which
// answers count.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>

#include "TestEnv.h"
#include "TsaSimulator.h"
#include "signing/RFC3161Client.h"
#include "signing/TrustLists.h"

namespace {

// Exercises RFC3161Client in two stages: CreateQuery by itself, its bytes read back by the openssl
// tool, and then Send against a simulated authority that the fixture starts anew for each test.
// The tests share one SHA-256 digest of the text "document". A query has to exist before Send is
// called, so the fixture's helper builds it, sends it and hands the client back with its result,
// token and record for inspection. An error of 1 means success, -1 a failed query or an answer
// that does not count, and -204 a request refused before it leaves, which the simulator's counter
// confirms.
std::vector<unsigned char> bytesOf(const QByteArray& data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

// The token checks below hash the same text again on their own, so the text must be the same in
// both places.
const std::vector<unsigned char> sha256 = bytesOf(QCryptographicHash::hash("document", QCryptographicHash::Sha256));

TEST(RFC3161Query, IsBuiltOnlyForAKnownDigestOfItsLength)
{
    // Type 4 goes with a SHA-256 digest and type 1 with a SHA-1 digest. Types 0 and 7 fail when
    // the method is looked up. The last row gets past that lookup, but brings 32 bytes where SHA-1
    // has 20, so it fails one step later with another message.
    const struct {
        int hashType;
        std::vector<unsigned char> digest;
        int error;
        const char* message;
    } cases[] = {
        {4, sha256, 1, ""},
        {1, bytesOf(QCryptographicHash::hash("document", QCryptographicHash::Sha1)), 1, ""},
        {0, sha256, -1, "error retrieving hash method from openssl"},
        {7, sha256, -1, "error retrieving hash method from openssl"},
        {1, sha256, -1, "error creating tsa query"},
    };
    for (const auto& c : cases) {
        RFC3161Client client;
        EXPECT_EQ(client.CreateQuery(c.digest, c.hashType), c.error == 1) << c.hashType;
        EXPECT_EQ(client.result.error, c.error) << c.hashType;
        EXPECT_EQ(client.result.errorMessage, c.message);
    }

    // The query as openssl reads it: version 1, SHA-256 with NULL parameters, a nonce, certReq.
    RFC3161Client first, second;
    // Both queries cover the same digest with the same type, so only the nonce can make their
    // bytes differ.
    ASSERT_TRUE(first.CreateQuery(sha256, 4));
    ASSERT_TRUE(second.CreateQuery(sha256, 4));
    EXPECT_NE(first.query, second.query) << "fresh nonces";
    const QString query =
        TestEnv::writeFile(TestEnv::makeDir("query") + "/q.tsq",
                           QByteArray(reinterpret_cast<const char*>(first.query.data()), int(first.query.size())));
    QByteArray text;
    ASSERT_EQ(TestEnv::run("openssl", {"ts", "-query", "-in", query, "-text"}, &text), 0);
    EXPECT_TRUE(text.contains("Version: 1")) << text.toStdString();
    EXPECT_TRUE(text.contains("Hash Algorithm: sha256"));
    QByteArray structure;
    // The -text report names the hash algorithm but not its parameters, so the raw ASN.1 structure
    // is listed to see the NULL.
    ASSERT_EQ(TestEnv::run("openssl", {"asn1parse", "-inform", "DER", "-in", query}, &structure), 0);
    EXPECT_TRUE(structure.contains("prim: NULL")) << structure.toStdString();
    // The query asks for no particular policy; the authority chooses one, and it turns up in the
    // record of the granted answer below.
    EXPECT_TRUE(text.contains("Policy OID: unspecified"));
    EXPECT_TRUE(text.contains("Nonce: 0x"));
    EXPECT_TRUE(text.contains("Certificate required: yes"));
}

class RFC3161Send : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs against a
    // simulator that did not start.
    void SetUp() override { ASSERT_TRUE(tsa.running()); }

    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // hence EXPECT here. Send's own return value is dropped because the callers judge
    // client.result.
    RFC3161Client send(const QString& url)
    {
        RFC3161Client client;
        EXPECT_TRUE(client.CreateQuery(sha256, 4));
        client.Send(url.toStdString());
        return client;
    }

    TsaSimulator tsa;
};

TEST_F(RFC3161Send, AGrantedAnswerGivesTheTokenAndItsRecord)
{
    // The last part of the URL picks the simulator's behaviour.
    const RFC3161Client client = send(tsa.url("granted"));
    ASSERT_EQ(client.result.error, 1) << client.result.errorMessage;
    ASSERT_FALSE(client.token.empty());
    EXPECT_EQ(client.record.policy, "1.2.3.4.1");
    EXPECT_EQ(client.record.digestAlg, "sha256");
    EXPECT_EQ(client.record.digest,
              QCryptographicHash::hash("document", QCryptographicHash::Sha256).toBase64().toStdString());
    // A day below ten is padded with a space, not a zero: "Mar  7 09:05:00 2031 GMT" matches, and
    // so does "Mar 17".
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} GMT$")
                    .match(QString::fromStdString(client.record.creationTime))
                    .hasMatch())
        << client.record.creationTime;
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{2}( [0-9a-f]{2})*$")
                    .match(QString::fromStdString(client.record.serialNumber))
                    .hasMatch())
        << client.record.serialNumber;
    // The nonce is shown as the bytes of a DER integer: one to eight bytes, or nine when the top
    // bit of the first value byte is set and a 00 must keep the number positive, as in "00 8f"
    // followed by seven more bytes.
    EXPECT_TRUE(QRegularExpression("^([0-9a-f]{2}( [0-9a-f]{2}){0,7}|00 [89a-f][0-9a-f]( [0-9a-f]{2}){7})$")
                    .match(QString::fromStdString(client.record.nonce))
                    .hasMatch())
        << client.record.nonce;

    // openssl agrees: the token covers the digest and chains to the authority's root.
    const QString folder = TestEnv::makeDir("token");
    const QString token =
        TestEnv::writeFile(folder + "/token.der",
                           QByteArray(reinterpret_cast<const char*>(client.token.data()), int(client.token.size())));
    QByteArray out, err;
    // The client keeps the bare token without the status that wraps it in a response, so openssl
    // needs -token_in. The digest is passed in hex, and exit code 0 means that both the imprint
    // and the chain were accepted.
    EXPECT_EQ(TestEnv::run(
                  "openssl",
                  {"ts", "-verify", "-in", token, "-token_in", "-digest",
                   QCryptographicHash::hash("document", QCryptographicHash::Sha256).toHex(), "-CAfile", tsa.rootPath},
                  &out, 60000, &err),
              0)
        << out.toStdString() << err.toStdString();
}

TEST_F(RFC3161Send, OnlyAGrantedAnswerToThisQueryCounts)
{
    // The number after "error :" is the status from the answer: 1 is granted with modifications,
    // which is refused as well, and 2 is rejected. The last three answers fail in verification,
    // and only the fixed beginning of their text is compared.
    const struct {
        const char* answer;
        const char* message;  // the beginning of the failure text
    } cases[] = {
        {"modified",
         "TSA response is error : 1  TSA error info : Status: Granted with modifications.  Status description: "
         "unspecified  Failure info: unspecified"},
        {"failinfo",
         "TSA response is error : 2  TSA error info : Status: Rejected.  Status description: unspecified  Failure "
         "info: unrecognized or unsupported algorithm identifier, the data submitted has the wrong format"},
        {"empty", "Error executing TSA request : empty response"},
        {"foreign-nonce", "Error verifying TSA response : "},
        {"wrong-imprint", "Error verifying TSA response : "},
        {"untrusted", "Error verifying TSA response : "},
    };
    for (const auto& c : cases) {
        const RFC3161Client client = send(tsa.url(c.answer));
        EXPECT_EQ(client.result.error, -1) << c.answer;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(client.result.errorMessage.rfind(c.message, 0), 0u) << c.answer << ": " << client.result.errorMessage;
        // A refused answer must leave no token behind that a caller could take for a verified one.
        EXPECT_TRUE(client.token.empty()) << c.answer;
    }
}

TEST_F(RFC3161Send, NothingLeavesForAnUnlistedHostOrWithoutQuery)
{
    const QString port = tsa.url("granted").section(':', 2).section('/', 0, 0);
    // The first two rows use the simulator's real port, so a refusal has to come from the host
    // list and not from a failed connection. The fourth row lacks both URL and query and reports
    // the query, which shows that the query is checked first.
    const struct {
        QString url;
        bool withQuery;
        const char* message;
    } cases[] = {
        {"http://localhost:" + port + "/granted", true, "Error : unauthorized TSA localhost"},
        {"https://127.0.0.2:" + port + "/granted", true, "Error : unauthorized TSA 127.0.0.2"},
        {"", true, "Missing or empty TSAServer parameter."},
        {"", false, "Error : empty TSA request"},
        {"http://[::1", true, "Failed to parse tsa url http://[::1"},
    };
    for (const auto& c : cases) {
        RFC3161Client client;
        if (c.withQuery) {
            ASSERT_TRUE(client.CreateQuery(sha256, 4));
        }
        EXPECT_FALSE(client.Send(c.url.toStdString()));
        EXPECT_EQ(client.result.error, -204) << c.url.toStdString();
        EXPECT_EQ(client.result.errorMessage, c.message);
    }
    // Counted once after all the cases, so a single query that slipped out in any of them fails
    // the test.
    EXPECT_EQ(tsa.queries(), 0);
    EXPECT_TRUE(isAllowedTsaHost("127.0.0.1"));
}

}  // namespace
