// XML encryption: what our output holds, checked by xmlsec1 decrypting it with each
// recipient's key, and how bad requests fail.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "EncFixture.h"
#include "TestEnv.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoCodes.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "xmlsig/XmlContext.h"

using namespace EncFixture;

namespace {

// Identifiers of the XML Encryption standard. The tests compare them as text with the attributes
// in our output, so they must match to the letter.
const std::string tripleDes = "http://www.w3.org/2001/04/xmlenc#tripledes-cbc";
const std::string rsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
const std::string elementType = "http://www.w3.org/2001/04/xmlenc#Element";
const std::string contentType = "http://www.w3.org/2001/04/xmlenc#Content";

// The recipients' certificates, looked up as the entry points look them up.
class Recipients {
public:
    // Keeps the order of names, which becomes the order of the EncryptedKey elements. A name that
    // is not found records a failure and leaves a null pointer in its place.
    Recipients(Pki& pki, const std::vector<QString>& names)
    {
        for (const QString& name : names) {
            Crypto::CertStore* store = nullptr;
            Crypto::Certificate* found =
                BrevantaLib::FindCertificate(filterFor(pki, name), Crypto::StorePersonalAndOtherPeople, false, store);
            // Taken over before the result is checked, so that the store is freed whether or not
            // the certificate was found.
            stores.emplace_back(store);
            EXPECT_NE(found, nullptr) << name.toStdString();
            certificates.push_back(found);
        }
    }
    // Plain pointers that this class does not free. Keep the object alive until encryption is
    // done, since its stores go with it.
    std::vector<Crypto::Certificate*> certificates;

private:
    std::vector<std::unique_ptr<Crypto::CertStore>> stores;
};

// Takes a copy of the request, so whatever the context does to it leaves the table of cases as it
// was.
SigningResult encrypt(XmlRequest request, const std::vector<Crypto::Certificate*>& recipients)
{
    XmlContext context(request);
    return context.encryptX(recipients);
}

// SetUp calls populate for each test, and populate needs a library not yet started, so each test
// counts on a process of its own.
class XmlEncryption : public ::testing::Test {
protected:
    void SetUp() override { populate(pki); }
    Pki pki;
};

// Encrypts every kind of input for alice, checks the structure of the output as text, then lets
// xmlsec1 decrypt it with her key. That way our decryption cannot hide a mistake that our
// encryption shares.
TEST_F(XmlEncryption, OutputDecryptsWithXmlsec1)
{
    // The explicit length is needed because of the NUL after the first line, where the array would
    // otherwise end.
    const QByteArray pdf("%PDF-1.4\n\x00\x01\xfe\xff binary body\n%%EOF\n", 31);
    const QString pdfFile = TestEnv::writeFile(TestEnv::makeDir("in") + "/contract.pdf", pdf);
    // An extension with no known MIME type: the MimeType attribute must then be left out, while
    // contract.pdf gets application/pdf.
    const QString oddFile = TestEnv::writeFile(TestEnv::makeDir("odd") + "/notes.zzz", "plain notes");
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><doc><a>caf\xe9</a><b>2</b></doc>";
    // wholeOutput parts two kinds of result. Without an encrypted node xmlsec1 writes just the
    // decrypted bytes; with one it writes the whole document with the node put back, so the
    // expected text is only searched for.
    struct Case {
        const char* name;
        XmlRequest request;
        std::string type;       // of the EncryptedData; empty: none
        std::string mimeType;   // empty: none
        QByteArray decrypted;   // what xmlsec1 gives back (a document: contained in its output)
        bool wholeOutput;       // xmlsec1's output is exactly decrypted
        std::string clearText;  // still readable in our output
    };
    XmlRequest file;
    file.contentType = ApiRequest::Files;
    file.files = {pdfFile.toStdString()};
    // A copy of the first request, so only the file name differs.
    XmlRequest odd = file;
    odd.files = {oddFile.toStdString()};
    // Base64 input is decoded before encryption, and its prefix may be in small letters: "aGk="
    // gives the two bytes "hi". Text without a node path keeps its "XML:" as part of the encrypted
    // bytes. In "1;X;" the 1 is the second child, so <a>one</a> stays readable. With the content
    // option the doc tags stay as well and the Type changes from Element to Content. Option 4 sets
    // the node path aside, where the same kind of input would otherwise be refused.
    const std::vector<Case> cases = {
        {"whole PDF file", file, "", "application/pdf", pdf, true, ""},
        {"file without known MIME type", odd, "", "", "plain notes", true, ""},
        {"Base64 bytes: the decoded bytes", bytesRequest("base64:aGVsbG8Ad29ybGQ="), "", "",
         QByteArray("hello\0world", 11), true, ""},
        {"text without node path: the whole text", bytesRequest("XML:<a>secret</a>"), "", "", "XML:<a>secret</a>", true,
         ""},
        {"second element", bytesRequest("XML:<doc><a>one</a><b>secret</b></doc>", "1;X;"), elementType, "",
         "<doc><a>one</a><b>secret</b></doc>", false, "<a>one</a>"},
        {"content of the document element",
         bytesRequest("XML:<doc><a>one</a></doc>", "X;", {VAXEL_OPTION_ENCRYPT_CONTENT}), contentType, "",
         "<doc><a>one</a></doc>", false, "<doc>"},
        {"declared encoding kept", bytesRequest(latin1, "0;X;"), elementType, "", "<b>2</b>", false,
         "encoding=\"ISO-8859-1\""},
        {"option 4 makes a node path's input whole", bytesRequest("BASE64:aGk=", "X;", {ENC_TYPE_NONXML}), "", "", "hi",
         true, ""},
    };
    Recipients alice(pki, {"alice"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SigningResult result = encrypt(c.request, alice.certificates);
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        EXPECT_EQ(result.errorMessage, "");
        const std::string& out = result.result;
        EXPECT_EQ(out.rfind("<?xml ", 0), 0u) << out;
        EXPECT_EQ(elementCount(out, "xenc:EncryptedData"), 1);
        // attributeValues skips elements without the attribute, so an empty list means that there
        // is none, and the expected empty string stands for that.
        const std::vector<std::string> types = attributeValues(out, "xenc:EncryptedData", "Type");
        EXPECT_EQ(types.empty() ? std::string() : types[0], c.type);
        const std::vector<std::string> mimes = attributeValues(out, "xenc:EncryptedData", "MimeType");
        EXPECT_EQ(mimes.empty() ? std::string() : mimes[0], c.mimeType);
        // Document order: the method of the EncryptedData comes first, then that of the
        // EncryptedKey nested in its KeyInfo.
        EXPECT_EQ(attributeValues(out, "xenc:EncryptionMethod", "Algorithm"),
                  (std::vector<std::string>{tripleDes, rsa15}));
        EXPECT_EQ(attributeValues(out, "xenc:EncryptedKey", "Recipient"), std::vector<std::string>{"Enc Alice"});
        if (!c.clearText.empty()) {
            EXPECT_NE(out.find(c.clearText), std::string::npos) << out;
        }
        ASSERT_EQ(result.certificates.size(), 1u);
        EXPECT_EQ(result.certificates[0].subject, "Enc Alice");

        QByteArray decrypted;
        // If xmlsec1 fails, decrypted also holds its error text, which is what gets printed.
        ASSERT_EQ(xmlsec1Decrypt(pki, "alice", QByteArray::fromStdString(out), decrypted), 0) << decrypted.data();
        if (c.wholeOutput)
            EXPECT_EQ(decrypted, c.decrypted);
        else
            EXPECT_TRUE(decrypted.contains(c.decrypted)) << decrypted.data();
    }
}

// The document with every cipher value's characters hidden: what two encryptions of the
// same bytes must share, line feeds of the Base64 text included.
std::string withCipherValuesHidden(std::string document)
{
    const std::string open = "<xenc:CipherValue>";
    // The inner loop stops at the "<" of the end tag, and the next search goes on from there.
    // "QUJD\nRA==" becomes "****\n****": lengths and line breaks are still compared, the
    // characters are not.
    for (std::size_t at = document.find(open); at != std::string::npos; at = document.find(open, at)) {
        for (at += open.size(); at < document.size() && document[at] != '<'; ++at) {
            if (document[at] != '\n')
                document[at] = '*';
        }
    }
    return document;
}

// An element of text alone, taken whole, is encrypted from its own bytes without a parse;
// the document must come out as for any parsed element, Base64 line layout included.
TEST_F(XmlEncryption, PlainElementComesOutAsAParsedOne)
{
    std::string base64Lines;
    for (int line = 0; line < 40; ++line)
        base64Lines += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\n";
    // The tags <B> and </B> add 7 bytes, so 440 characters make 447, padded to 448; the 8-byte IV
    // brings that to 456. Base64 turns this into 608 characters, 8 lines of 76.
    const struct {
        const char* name;
        std::string prefix;
        std::string text;
    } cases[] = {
        {"empty", "XML:", ""},
        // 447 bytes: 456 of cipher text, 8 whole Base64 lines, a line feed after the last.
        {"cipher text of whole lines", "XML:", std::string(440, 'Q')},
        {"cipher text ending in padding", "XML:", std::string(436, 'Q')},
        {"Base64 lines, no prefix", "", base64Lines},
    };
    Recipients alice(pki, {"alice"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string element = "<B>" + c.text + "</B>";
        const SigningResult plain = encrypt(bytesRequest(c.prefix + element, "X;"), alice.certificates);
        // A space in the start tag: the same canonical bytes, but only a parse reads them.
        const SigningResult parsed =
            encrypt(bytesRequest(c.prefix + "<B >" + c.text + "</B>", "X;"), alice.certificates);
        ASSERT_EQ(plain.error, 1) << plain.errorMessage;
        ASSERT_EQ(parsed.error, 1) << parsed.errorMessage;
        // Everything but the cipher characters has to agree, so a different line length or a
        // missing last line feed fails here.
        EXPECT_EQ(withCipherValuesHidden(plain.result), withCipherValuesHidden(parsed.result));
        // Two encryptions of the same bytes must still differ, as they would not with a fixed key
        // and IV.
        EXPECT_NE(plain.result, parsed.result);

        QByteArray decrypted;
        ASSERT_EQ(xmlsec1Decrypt(pki, "alice", QByteArray::fromStdString(plain.result), decrypted), 0)
            << decrypted.data();
        // xmlsec1 writes an empty element in its short form.
        const std::string expected = c.text.empty() ? "<B/>" : element;
        // Only the end is compared, because a declaration may come before the element; xmlsec1
        // closes its output with a line feed.
        EXPECT_TRUE(decrypted.endsWith(QByteArray::fromStdString(expected + "\n"))) << decrypted.data();
    }
}

// Encrypts one document for alice and bob together and decrypts the same output with each key
// separately. There is one EncryptedData with two EncryptedKey elements, so the content is stored
// once however many recipients there are.
TEST_F(XmlEncryption, TwoRecipientsShareOneContentKeyAndEachDecryptsAlone)
{
    Recipients both(pki, {"alice", "bob"});
    const SigningResult result = encrypt(
        bytesRequest("XML:<m><p>one</p><p>two</p></m>", "X;", {VAXEL_OPTION_INCLUDE_SUBJECT}), both.certificates);
    ASSERT_EQ(result.error, 1) << result.errorMessage;
    const std::string& out = result.result;
    // One encrypted content, its key encrypted for each recipient in the order given.
    EXPECT_EQ(elementCount(out, "xenc:EncryptedData"), 1);
    // Follows the order of the names given to Recipients above.
    EXPECT_EQ(attributeValues(out, "xenc:EncryptedKey", "Recipient"),
              (std::vector<std::string>{"Enc Alice", "Enc Bob"}));
    // One certificate check for each recipient, although there is only one encrypted content.
    EXPECT_EQ(result.certificates.size(), 2u);

    for (const QString holder : {"alice", "bob"}) {
        SCOPED_TRACE(holder.toStdString());
        QByteArray decrypted;
        ASSERT_EQ(xmlsec1Decrypt(pki, holder, QByteArray::fromStdString(out), decrypted), 0) << decrypted.data();
        EXPECT_TRUE(decrypted.contains("<m><p>one</p><p>two</p></m>")) << decrypted.data();
    }
    // The carol key that no EncryptedKey was made for opens nothing.
    QByteArray refused;
    // xmlsec1 gets carol's key straight from the pki files, so the refusal comes from the document
    // and not from a key that no store holds.
    EXPECT_NE(xmlsec1Decrypt(pki, "carol", QByteArray::fromStdString(out), refused), 0);
}

// Each request breaks one rule, and the table fixes the error code. A failed encryption must
// return no document, not even one with part of its nodes encrypted.
TEST_F(XmlEncryption, BadRequestsFailAndReturnNothing)
{
    XmlRequest twoFiles;
    twoFiles.contentType = ApiRequest::Files;
    // Neither file is created. The expected -102 differs from the -50 of a file that cannot be
    // read, so the number of files has to be refused before any is opened.
    twoFiles.files = {"a.xml", "b.xml"};
    XmlRequest noBytes;
    noBytes.contentType = ApiRequest::Bytes;
    XmlRequest missingFile;
    missingFile.contentType = ApiRequest::Files;
    missingFile.files = {(TestEnv::root() + "/missing.pdf").toStdString()};
    struct Case {
        const char* name;
        XmlRequest request;
        QString recipient;
        int error;
        std::string message;  // "*": any non-empty text
    };
    // Errors in a node path give -71 and repeat the whole path. <doc><a/></doc> has only child 0,
    // so step 1 leads nowhere. In "X;0;X;" the first X has already replaced doc, so there is no
    // child left to step to. "0;" reaches a node but has no X to encrypt it. The ec certificate is
    // found like the others and fails only at encryption, since the content key is wrapped with
    // RSA.
    const std::vector<Case> cases = {
        {"step past the last child", bytesRequest("XML:<doc><a/></doc>", "1;X;"), "alice", -71,
         "error processing node path 1;X;"},
        {"Base64 input with a node path", bytesRequest("BASE64:aGVsbG8=", "X;"), "alice", -71,
         "error processing node path X;"},
        {"steps after the document element was replaced", bytesRequest("XML:<doc><a/></doc>", "X;0;X;"), "alice", -71,
         "error processing node path X;0;X;"},
        {"a path that selects nothing", bytesRequest("XML:<doc><a/></doc>", "0;"), "alice", -71,
         "error processing node path 0;"},
        {"input that is no XML", bytesRequest("XML:<doc>", "X;"), "alice", -7, "*"},
        {"bytes request without bytes", noBytes, "alice", -99, ""},
        {"files request with two files", twoFiles, "alice", -102, ""},
        {"file that cannot be read", missingFile, "alice", -50, "*"},
        {"recipient without RSA key", bytesRequest("XML:<doc/>", "X;"), "ec", -50, "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Looked up inside the loop, because the recipient belongs to the case: the last one uses
        // ec.
        Recipients recipient(pki, {c.recipient});
        const SigningResult result = encrypt(c.request, recipient.certificates);
        EXPECT_EQ(result.error, c.error) << result.errorMessage;
        // "*" is for texts the test does not fix word for word; it still asks that there is one.
        if (c.message == "*")
            EXPECT_FALSE(result.errorMessage.empty());
        else
            EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_EQ(result.result, "");
    }
}

}  // namespace
