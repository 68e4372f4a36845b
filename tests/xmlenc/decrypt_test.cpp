// XML decryption: documents that xmlsec1 encrypted, opened with keys in a folder store, an
// NSS database and a softhsm2 token; our own documents in every form; the failures.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <memory>
#include <optional>
#include <vector>

#include "EncFixture.h"
#include "TestEnv.h"
#include "XmlsecEncryptionTemplate.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "signing/Base64.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "xmlsig/XmlContext.h"

using namespace EncFixture;

namespace {

// xmlsec1 --encrypt for name's certificate: the element "secret" of a document, or a binary
// file as a whole.
QByteArray xmlsecEncrypt(Pki& pki, const QString& name, bool element, const QByteArray& data)
{
    // Recipient and form are both part of the directory name, so the element run and the binary
    // run for one recipient keep their files apart.
    const QString dir = TestEnv::makeDir("xmlsec-" + name + (element ? "-element" : "-binary"));
    const QString tmpl = TestEnv::writeFile(dir + "/template.xml", xmlsecEncryptionTemplate(element));
    const QString input = TestEnv::writeFile(dir + (element ? "/doc.xml" : "/data.bin"), data);
    // xmlsec1 makes a new 192-bit triple DES session key for the content and encrypts that key
    // with the RSA key of the certificate.
    QStringList args{"--encrypt", "--pubkey-cert-pem", pki.cert(name),  "--session-key",
                     "des-192",   "--output",          dir + "/out.xml"};
    // With --node-name only the secret element is replaced and the rest of the document stays
    // readable; with --binary-data the whole file becomes the cipher text.
    args += element ? QStringList{"--xml-data", input, "--node-name", "secret"} : QStringList{"--binary-data", input};
    QByteArray out;
    QByteArray err;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_EQ(TestEnv::run("xmlsec1", args + QStringList{tmpl}, &out, 60000, &err), 0) << err.toStdString();
    return TestEnv::readFile(dir + "/out.xml");
}

// Our own encryption of input (options 19 and 20: the EncryptedKey names the certificate by
// issuer and serial number and by subject) for name's certificate.
std::string ourEncryption(Pki& pki, const QString& name, const std::string& input, const std::string& path)
{
    Crypto::CertStore* store = nullptr;
    // The search takes in other people's certificates as well as personal ones, so that carol, who
    // is only in ADDRESSBOOK, can be a recipient.
    Crypto::Certificate* recipient =
        BrevantaLib::FindCertificate(filterFor(pki, name), Crypto::StorePersonalAndOtherPeople, false, store);
    // The store handed back by the lookup is owned here and is freed only after encryptX has used
    // the certificate.
    const std::unique_ptr<Crypto::CertStore> owner(store);
    EXPECT_NE(recipient, nullptr);
    XmlRequest request = bytesRequest(
        input, path, {VAXEL_OPTION_INCLUDE_SN_ISSUER, VAXEL_OPTION_INCLUDE_SUBJECT, VAXEL_OPTION_DONT_CERT_CHAIN});
    XmlContext context(request);
    const SigningResult result = context.encryptX({recipient});
    // Success is 1, not 0, here and in every other result these tests check.
    EXPECT_EQ(result.error, 1) << result.errorMessage;
    return result.result;
}

// Takes the request by reference because decryptX writes to it: afterwards the tests read from it
// which certificate was used.
SigningResult decrypt(XmlRequest& request)
{
    XmlContext context(request);
    return context.decryptX();
}

// One run with the NSS database and the token set up. For each holder an element and a whole
// binary file go through xmlsec1 and back through our decryption, with no certificate named, so
// the key has to be found from the document.
TEST(XmlDecryption, Xmlsec1DocumentsOpenWithKeysOfEveryStore)
{
    Pki pki;
    populate(pki, true);
    // The explicit length keeps the NUL bytes; without it the array would end after the first 8
    // bytes.
    const QByteArray binary("\x89PNG\r\n\x1a\n\x00\x00 not text", 20);
    // Folder store, NSS database, softhsm2 token (its PIN answered through the bridge).
    const std::vector<std::pair<QString, std::string>> holders = {
        {"alice", "Enc Alice"}, {"nss", "Enc NSS"}, {"token", "Enc Token"}};
    for (const auto& [name, subject] : holders) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray element =
            xmlsecEncrypt(pki, name, true, "<doc><secret>for " + name.toUtf8() + "</secret><open/></doc>");
        XmlRequest request = bytesRequest("XML:" + element.toStdString(), "",
                                          {VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_DONT_CERT_CHAIN});
        SigningResult result = decrypt(request);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        // Searched for and not compared, since the result may hold more than the element, such as
        // an XML declaration.
        EXPECT_NE(result.result.find("<doc><secret>for " + name.toStdString() + "</secret><open/></doc>"),
                  std::string::npos)
            << result.result;
        EXPECT_EQ(result.resultBase64, "");
        // The request now names the certificate whose key opened it.
        ASSERT_EQ(request.certificates.size(), 1u);
        EXPECT_EQ(request.certificates[0].subject, subject);

        const QByteArray whole = xmlsecEncrypt(pki, name, false, binary);
        // A new request, because the first one now names a certificate, and a named certificate
        // limits decryption to its own key.
        XmlRequest wholeRequest =
            bytesRequest("XML:" + whole.toStdString(), "", {VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_DONT_CERT_CHAIN});
        result = decrypt(wholeRequest);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        // For a whole binary input result carries the raw bytes, NULs included, and resultBase64
        // the same bytes as text; for a document above, resultBase64 stays empty.
        EXPECT_EQ(QByteArray::fromStdString(result.result), binary);
        EXPECT_EQ(result.resultBase64, binary.toBase64().toStdString());
    }
}

// GoogleTest builds this fixture anew for every test, and each SetUp calls populate, which needs a
// library not yet started. The tests therefore count on a process of their own. The bridge is a
// member, so its handlers are in place before populate starts the library.
class XmlDecryptionOfOurs : public ::testing::Test {
protected:
    void SetUp() override { populate(pki); }
    Pki pki;
    BridgeAnswers bridge;
};

// Encrypts each input with our own code and decrypts it again. A case fills either document or
// bytes, never both, and the loop picks its checks by whether document is empty.
TEST_F(XmlDecryptionOfOurs, EveryFormComesBack)
{
    const std::string pdf("%PDF-1.4\n\x00\xff\x01 body", 17);
    struct Case {
        const char* name;
        std::string input;
        std::string path;
        std::set<std::int32_t> options;  // of the decryption
        std::string document;            // expected in result (documents)
        std::string bytes;               // expected bytes (whole inputs); Base64 in resultBase64
    };
    // In a node path a number steps to a child, counted from 0, and X encrypts the node reached:
    // "0;X;1;X;" encrypts a and then b as two separate EncryptedData. Without a path the whole
    // text is encrypted, its "XML:" included, which is why option 4 gives the prefix back. A text
    // that is exactly one element returns as a document; a single line feed after it makes it
    // bytes, returned unchanged. In the last case &e; must come back unexpanded.
    const std::vector<Case> cases = {
        {"two encrypted elements",
         "XML:<doc><a>1</a><b>2</b></doc>",
         "0;X;1;X;",
         {},
         "<doc><a>1</a><b>2</b></doc>",
         ""},
        {"content of the document element", "XML:<doc><a>1</a></doc>", "X;", {}, "<doc><a>1</a></doc>", ""},
        {"whole binary input",
         "BASE64:" + base64Encode(std::vector<unsigned char>(pdf.begin(), pdf.end())),
         "",
         {},
         "",
         pdf},
        {"whole input with option 4", "XML:<a>x</a>", "", {ENC_TYPE_NONXML}, "", "XML:<a>x</a>"},
        {"whole text that is one element", "<a>x</a>", "", {}, "<a>x</a>", ""},
        {"whole text with a line after the element", "<a>x</a>\n", "", {}, "", "<a>x</a>\n"},
        {"decrypted external entities are never read",
         "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
         "",
         {},
         "",
         "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encrypted = ourEncryption(pki, "alice", c.input, c.path);
        // The case is const, so its options are copied before the one shared by all cases is
        // added.
        std::set<std::int32_t> options = c.options;
        options.insert(VAXEL_OPTION_DONT_CERT_CHAIN);
        XmlRequest request = bytesRequest("XML:" + encrypted, "", options);
        const SigningResult result = decrypt(request);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        if (!c.document.empty()) {
            // rfind with position 0 looks only at the start of the text, so this asks whether the
            // result begins with an XML declaration.
            EXPECT_EQ(result.result.rfind("<?xml ", 0), 0u) << result.result;
            EXPECT_NE(result.result.find(c.document), std::string::npos) << result.result;
            // In the case with two encrypted elements this also shows that the second was
            // replaced, not just the first.
            EXPECT_EQ(result.result.find("EncryptedData"), std::string::npos) << result.result;
            EXPECT_EQ(result.resultBase64, "");
        } else {
            EXPECT_EQ(result.result, c.bytes);
            std::string base64;
            base64Encode(c.bytes, base64);
            EXPECT_EQ(result.resultBase64, base64);
            // Checked apart from the comparison, which would still pass if base64Encode itself
            // broke its output into lines.
            EXPECT_EQ(result.resultBase64.find('\n'), std::string::npos);
        }
        // Found by the KeyInfo in the store: one certificate in the request, one check per
        // EncryptedData in the result.
        ASSERT_EQ(request.certificates.size(), 1u);
        EXPECT_EQ(request.certificates[0].subject, "Enc Alice");
        // Both EncryptedData of the first case are opened by the same key, so the request still
        // names one certificate while the result lists two checks.
        EXPECT_EQ(result.certificates.size(), c.path == "0;X;1;X;" ? 2u : 1u);
        EXPECT_EQ(bridge.choiceQuestions, 0);
    }
}

// Runs one table of requests against two documents. The one for alice opens with a key in MY; the
// one for carol has its key in no store, so it leads to the dialog or to an error. Each case fixes
// the code, the message and how often the user is asked.
TEST_F(XmlDecryptionOfOurs, FailuresAndTheNamedCertificate)
{
    const std::string forAlice = ourEncryption(pki, "alice", "XML:<doc><secret>s</secret></doc>", "0;X;");
    const std::string forCarol = ourEncryption(pki, "carol", "XML:<doc><secret>s</secret></doc>", "0;X;");
    // The content's CipherValue is the last one: change a character of its first block.
    std::string corrupted = forAlice;
    // The last CipherValue is the content's, because the EncryptedKey with its own CipherValue
    // stands before it. With the Base64 text starting right after the tag, character 12 begins
    // byte 9, which lies behind the 8-byte IV and so in the first cipher block.
    const std::string::size_type value =
        corrupted.rfind("<xenc:CipherValue>") + std::string("<xenc:CipherValue>").size();
    // Swapping in A, or B where A already stands, always changes the text and keeps it valid
    // Base64 of the same length.
    corrupted[value + 12] = corrupted[value + 12] == 'A' ? 'B' : 'A';
    // Other tamperings fail deeper down (padding of the last block, the key's RSA padding, a
    // length that is no whole number of blocks); each must answer like every other one.
    const auto changedAt = [&](std::string::size_type at) {
        std::string changed = forAlice;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        return changed;
    };
    const std::string::size_type contentEnd = forAlice.rfind("</xenc:CipherValue>");
    const std::string::size_type keyStart =
        forAlice.find("<xenc:CipherValue>") + std::string("<xenc:CipherValue>").size();
    // The encrypted element <secret>s</secret> has 18 bytes, padded to 24; with the IV that makes
    // 32 bytes or 44 Base64 characters. The last block starts within character 32, so the sixth
    // from the end falls inside it.
    const std::string lastBlock = changedAt(contentEnd - 6);
    // The first CipherValue is the encrypted content key, so this change spoils the RSA step
    // before the content is reached.
    const std::string keyPadding = changedAt(keyStart + 20);
    std::string shortened = forAlice;
    // Four Base64 characters are 3 bytes: the text still decodes, but 32 bytes become 29, which is
    // no multiple of 8.
    shortened.erase(contentEnd - 8, 4);
    const std::string failed = "The document could not be decrypted";

    struct Case {
        const char* name;
        std::string document;
        std::optional<QString> named;   // the request's certificate
        std::optional<QString> chosen;  // the dialog's answer when asked (none: cancelled)
        int error;
        std::string message;  // "*": any non-empty text
        int questions;        // dialog questions expected
    };
    // Naming a certificate switches off the search: bob fails on alice's document although her key
    // is in MY. carol is named but only in ADDRESSBOOK, which gives -27, while nokey is found in
    // MY and fails later, at its key, with -4. A wrong key and every damaged document share one
    // code and one message.
    const std::vector<Case> cases = {
        {"key found in the store by the KeyInfo", forAlice, std::nullopt, std::nullopt, 1, "", 0},
        {"named certificate: its key alone, though the store holds the matching one", forAlice, QString("bob"),
         std::nullopt, -50, failed, 0},
        {"named certificate that fits", forAlice, QString("alice"), std::nullopt, 1, "", 0},
        {"named certificate not among the personal ones", forCarol, QString("carol"), std::nullopt, -27,
         "The ROOT store could not be opened", 0},
        {"named certificate without key", forCarol, QString("nokey"), std::nullopt, -4,
         "Can't acquire private key of certificate", 0},
        {"no key in the stores, dialog cancelled", forCarol, std::nullopt, std::nullopt, -3,
         "User did not choose certificate", 1},
        {"chosen certificate without key", forCarol, std::nullopt, QString("nokey"), -4,
         "Can't acquire private key of certificate", 1},
        {"chosen certificate whose key does not fit", forCarol, std::nullopt, QString("bob"), -50, failed, 1},
        {"no EncryptedData", "<doc><secret>s</secret></doc>", std::nullopt, std::nullopt, -53, "File was not encrypted",
         0},
        {"corrupted CipherValue", corrupted, std::nullopt, std::nullopt, -50, failed, 0},
        {"corrupted last block", lastBlock, std::nullopt, std::nullopt, -50, failed, 0},
        {"corrupted key", keyPadding, std::nullopt, std::nullopt, -50, failed, 0},
        {"ciphertext of no whole block", shortened, std::nullopt, std::nullopt, -50, failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bridge serves all cases, so the count starts again for each.
        bridge.choiceQuestions = 0;
        bridge.chooses = c.chosen.has_value();
        // A filter left from an earlier case does no harm: the handler reads chosen only while
        // chooses is true.
        if (c.chosen)
            bridge.chosen = filterFor(pki, *c.chosen);
        XmlRequest request = bytesRequest("XML:" + c.document, "", {VAXEL_OPTION_DONT_CERT_CHAIN});
        if (c.named)
            request.certificates = {filterFor(pki, *c.named)};
        const SigningResult result = decrypt(request);
        EXPECT_EQ(result.error, c.error) << result.errorMessage;
        if (c.message == "*")
            EXPECT_FALSE(result.errorMessage.empty());
        else
            EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_EQ(bridge.choiceQuestions, c.questions);
        if (c.error == 1)
            EXPECT_NE(result.result.find("<doc><secret>s</secret></doc>"), std::string::npos) << result.result;
        else
            EXPECT_EQ(result.result, "");
    }
}

}  // namespace
