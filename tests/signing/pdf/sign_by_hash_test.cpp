// Signing a digest computed elsewhere through the PDF entry point: the authorising server
// is made at test time (its CA named in the INI's trust list, its signature by openssl dgst);
// the raw value is checked by openssl pkeyutl, the SignedData by openssl cms over the file.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>

#include "PdfSigners.h"
#include "TestEnv.h"
#include "base/Translator.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"

namespace {

// The length of the DER object at the start of der, as its own header says.
int derLength(const QByteArray& der)
{
    // A tag and one length byte are the least that a header can have.
    if (der.size() < 2)
        return -1;
    // Short form: with the top bit clear, the byte is the content's length itself. 30 05 gives 2 +
    // 5 = 7.
    const int first = quint8(der[1]);
    if ((first & 0x80) == 0)
        return 2 + first;
    // Long form: the low seven bits tell how many length bytes follow, highest first. 30 82 05 DC
    // has two of them, 0x05DC = 1500, so the object takes 2 + 2 + 1500 = 1504 bytes.
    int length = 0;
    for (int i = 0; i < (first & 0x7F); ++i)
        length = (length << 8) | quint8(der[2 + i]);
    return 2 + (first & 0x7F) + length;
}

class SignByHash : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalogPath = QStringLiteral(":/varnook.msg");
        signers.installInMy("alice");
        // Both server certificates carry the same subject and differ in their issuer, so a check
        // that compared names alone would accept the foreign one.
        TestPki& pki = signers.pki;
        pki.makeRoot("hashca", "/CN=Hash Authority", "rsa");
        pki.issue("hashca", "server", "/CN=Hash Authority/O=Order Server", "rsa");
        pki.makeRoot("foreignca", "/CN=Foreign Root", "rsa");
        pki.issue("foreignca", "foreign", "/CN=Hash Authority/O=Order Server", "rsa");
        const QString ini = TestEnv::makeDir("inidir");
        TestEnv::writeFile(ini + "/zentrel.ini",
                           QString("[signing]\nsignByHashCertificates=%1\n").arg(pki.certPath("hashca")).toUtf8());
        // The INI's path is handed to no call here; the working directory is what points to it.
        QDir::setCurrent(ini);
        document = TestEnv::writeFile(signers.folder + "/hashed.pdf", "%PDF-1.7 hashed by the web application\n");
    }

    // "algorithm:digest;server signature;server certificate" over the document's digest.
    std::string hashInput(const QString& algorithm, const QString& server = "server")
    {
        const QByteArray data = TestEnv::readFile(document);
        // Any name other than "sha1" is hashed with SHA-256, so callers should pass only these
        // two.
        const auto method = algorithm == "sha1" ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
        // The server signs exactly this text, the lower-case name, a colon and the Base64 digest,
        // without a line end. A change to either part afterwards breaks its signature.
        const QByteArray first = algorithm.toLower().toUtf8() + ":" + QCryptographicHash::hash(data, method).toBase64();
        const QString signedText = TestEnv::writeFile(signers.folder + "/signed.txt", first);
        // The server's signature uses SHA-256 whatever the document's digest is; the two
        // algorithms are independent.
        signers.pki.openssl(
            {"dgst", "-sha256", "-sign", signers.pki.keyPath(server), "-out", signedText + ".sig", signedText});
        const QByteArray signature = TestEnv::readFile(signedText + ".sig").toBase64();
        // The digest is cut out of the signed text again, so the input and the signed text cannot
        // disagree about it.
        return QString("%1:%2;%3;%4")
            .arg(algorithm, QString(first.mid(first.indexOf(':') + 1)), QString(signature),
                 QString(signers.pki.der(server).toBase64()))
            .toStdString();
    }

    // Hash signing is switched on for each call, and the given options are added to it. The input
    // travels as the single entry of bytes, and the thumbprint filter selects alice as the signer.
    SigningResult sign(const std::string& input, std::set<std::int32_t> options = {})
    {
        PdfRequest r;
        r.contentType = ApiRequest::Bytes;
        r.bytes = {input};
        CertificateInfo filter;
        filter.certHash = thumbprint(signers.pki.der("alice"));
        r.certificates.push_back(filter);
        r.options = {VAXEL_OPTION_ONLY_HASH_VALUES};
        r.options.insert(options.begin(), options.end());
        return BrevantaLib::instance().SignPDF(r);
    }

    PdfSigners signers;
    QString document;
};

}  // namespace

TEST_F(SignByHash, TheSignatureValueVerifiesOverTheDigest)
{
    for (const QString algorithm : {"sha256", "sha1"}) {
        const SigningResult result = sign(hashInput(algorithm), {VAXEL_OPTION_RETURN_CERT});
        ASSERT_EQ(result.error, 1) << result.errorMessage;
        // RSA-2048: 256 bytes, 344 Base64 characters on one line.
        EXPECT_EQ(result.result.size(), 344u) << algorithm.toStdString();
        EXPECT_EQ(result.result.find('\n'), std::string::npos);

        const QString folder = TestEnv::makeDir("raw");
        const auto method = algorithm == "sha1" ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
        // pkeyutl takes the digest itself and not the document, so the raw hash bytes are written
        // out.
        const QString digest =
            TestEnv::writeFile(folder + "/digest.bin", QCryptographicHash::hash(TestEnv::readFile(document), method));
        const QString signature =
            TestEnv::writeFile(folder + "/value.bin", QByteArray::fromBase64(QByteArray::fromStdString(result.result)));
        // Starting at -1 keeps a run that sets no exit code from passing for a success.
        int rc = -1;
        // The digest option names the algorithm that belongs in the signed structure. The check
        // therefore fails if the library signed the right bytes under the wrong algorithm name.
        signers.pki.openssl({"pkeyutl", "-verify", "-certin", "-inkey", signers.pki.certPath("alice"), "-pkeyopt",
                             "digest:" + algorithm, "-in", digest, "-sigfile", signature},
                            &rc);
        EXPECT_EQ(rc, 0) << algorithm.toStdString();

        // The signer is reported with its certificate; the signature's record without it.
        ASSERT_EQ(result.certificates.size(), 1u);
        EXPECT_FALSE(result.certificates[0].certificate.empty());
        ASSERT_EQ(result.signatures.size(), 1u);
        EXPECT_TRUE(result.signatures[0].certificate.certificate.empty());
        EXPECT_EQ(result.signatures[0].certificate.subject, result.certificates[0].subject);
    }
}

TEST_F(SignByHash, TheSignedDataVerifiesOverTheHashedFile)
{
    const SigningResult result = sign(hashInput("sha256"), {VAXEL_OPTION_RETURN_CMS});
    ASSERT_EQ(result.error, 1) << result.errorMessage;
    EXPECT_EQ(result.result.find('\n'), std::string::npos);
    const QByteArray der = QByteArray::fromBase64(QByteArray::fromStdString(result.result));
    // Exactly the SignedData: no padding after it.
    EXPECT_EQ(derLength(der), der.size());

    const QString cms = TestEnv::writeFile(signers.folder + "/hash.p7s", der);
    QByteArray err;
    int rc = -1;
    // The SignedData holds only a digest of the document, so the file is supplied with -content
    // and openssl hashes it anew. -binary keeps line ends untouched, and "-purpose any" lifts the
    // demand for an e-mail certificate.
    signers.pki.openssl({"cms", "-verify", "-inform", "DER", "-binary", "-in", cms, "-content", document, "-CAfile",
                         signers.pki.certPath("root"), "-purpose", "any", "-out", signers.folder + "/content.out"},
                        &rc, &err);
    EXPECT_EQ(rc, 0) << err.toStdString();
    EXPECT_TRUE(err.contains("Verification successful")) << err.toStdString();
}

TEST_F(SignByHash, BadInputAndRefusedAuthorisationGiveNoSignature)
{
    // The rows are this accepted input with one thing altered, or the same input made by the
    // foreign server, so each failure has a single cause.
    const std::string good = hashInput("sha256");
    const std::string text = "Input for PDF SignByHash invalid.";
    struct Case {
        const char* name;
        std::string input;
        int code;
        std::string message;
    };
    // A negative code tells where the input stopped: -1 for its form or hash name, -68 for a
    // server certificate from another CA, -62 for a server signature that does not match. In the
    // last row the server signed text beginning with "sha256:", so the new name spoils that
    // signature, and this is reported although the digest's length is wrong for SHA-1 too.
    const Case cases[] = {
        {"four parts", good + ";x", -1, text},
        {"two parts", good.substr(0, good.rfind(';')), -1, text},
        {"no colon", "sha256" + good.substr(good.find(':') + 1), -1, text},
        {"upper-case name", "SHA256" + good.substr(good.find(':')), -1, text + " Unknown hash type SHA256"},
        {"md5", "md5" + good.substr(good.find(':')), -1, text + " Unknown hash type md5"},
        {"foreign server", hashInput("sha256", "foreign"), -68,
         "SignHash: The signature certificate is not signed with the CA certificate"},
        {"algorithm changed after the server signed", "sha1" + good.substr(good.find(':')), -62,
         "SignHash: Invalid request from the server (the request signature is invalid)"},
    };
    for (const Case& c : cases) {
        const SigningResult result = sign(c.input);
        EXPECT_EQ(result.error, c.code) << c.name;
        EXPECT_EQ(result.errorMessage, c.message) << c.name;
        EXPECT_TRUE(result.result.empty()) << c.name;
    }
}
