// The time an XML document may take is the processor time its process spends, in proportion to
// the document: a large document signed by xmlsec1 verifies though other work keeps the machine
// busy, and small documents of hostile shapes are answered within seconds, whatever else runs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <memory>
#include <vector>

#include "BusyLoops.h"
#include "NssTestPki.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "ZentrelSignRun.h"
#include "xmlsig/XmlNames.h"

namespace {

constexpr int busyLoops = 4;
// Should a test not end them, they end by themselves.
constexpr int busyLoopSeconds = 120;
// What the users are promised for a small document of any shape.
constexpr qint64 smallDocumentMilliseconds = 8000;
// The attributes an element may have by default (signing/xmlAttributesPerElement).
constexpr int attributesPerElement = 4096;

class XmlDocumentTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        app = TestEnv::makeDir("document-time");
        writeSettings(QByteArray());
    }

    void writeSettings(const QByteArray& more) { TestEnv::writeFile(app + "/zentrel.ini", "[signing]\n" + more); }

    SignRun run(const char* mode, const QByteArray& document)
    {
        return zentrelSign({mode},
                           {{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromUtf8("XML:" + document)}}},
                           120000, app);
    }

    XmlSigFixture::Pki pki;
    QString app;
};

// One element of 60,000 empty attributes: the tree would place each by a search of the others'.
QByteArray manyAttributes()
{
    QByteArray element = "<r";
    for (int i = 0; i < 60000; ++i)
        element += " a" + QByteArray::number(i) + "=\"\"";
    return "<doc>" + element + "/></doc>";
}

// A sanitized build gives a document four times the time, but the key's decryptions run at the
// library's own speed there: it takes four times the keys to pass that time, and the program's own
// work on so many may reach the time first, which is a refusal naming the document's time as well.
#ifdef ZENTREL_SANITIZED_BUILD
constexpr int encryptedKeys = 20000;
const QRegularExpression refusedForItsTime(
    "^The document was refused: (decrypting its encrypted keys took more than its time of |its processing did not "
    "end within the time limit of )");
#else
constexpr int encryptedKeys = 5000;
const QRegularExpression refusedForItsTime(
    "^The document was refused: decrypting its encrypted keys took more than its time of ");
#endif

// Elements whose parse takes well over a second, and over a sanitized build's four seconds: the
// parser's own work runs at its library's speed there.
#ifdef ZENTREL_SANITIZED_BUILD
constexpr int elementsPastASecond = 10000000;
#else
constexpr int elementsPastASecond = 2500000;
#endif

// An EncryptedData with that many EncryptedKeys, none of which names a certificate or opens it.
QByteArray manyEncryptedKeys()
{
    // As long as a 2048-bit key's encryption, below any modulus of that size: each is worth a try.
    const QByteArray key =
        "<xenc:EncryptedKey><xenc:EncryptionMethod "
        "Algorithm=\"http://www.w3.org/2001/04/xmlenc#rsa-1_5\"/><xenc:CipherData>"
        "<xenc:CipherValue>" +
        QByteArray(256, '\x5a').toBase64() + "</xenc:CipherValue></xenc:CipherData></xenc:EncryptedKey>";
    QByteArray keys;
    for (int i = 0; i < encryptedKeys; ++i)
        keys += key;
    return "<doc><xenc:EncryptedData xmlns:xenc=\"http://www.w3.org/2001/04/xmlenc#\" "
           "Type=\"http://www.w3.org/2001/04/xmlenc#Element\"><xenc:EncryptionMethod "
           "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes256-cbc\"/><ds:KeyInfo xmlns:ds=\"" +
           QByteArray(XmlNames::dsig) + "\">" + keys +
           "</ds:KeyInfo><xenc:CipherData><xenc:CipherValue>AAAA</xenc:CipherValue></xenc:CipherData>"
           "</xenc:EncryptedData></doc>";
}

// A document of about `megabytes` signed by xmlsec1 (an enveloped signature over it all).
QByteArray xmlsecSignedDocument(const XmlSigFixture::Pki& pki, const QString& folder, int megabytes)
{
    QByteArray document = "<records>";
    for (int n = 0; document.size() < megabytes * 1024 * 1024; ++n)
        document += "<record id=\"r" + QByteArray::number(n) + "\" kind=\"entry\">text &amp; more " +
                    QByteArray::number(n) + "</record>\n";
    document += "<Signature xmlns=\"" + QByteArray(XmlNames::dsig) +
                "\"><SignedInfo><CanonicalizationMethod "
                "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
                "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\"><Transforms>"
                "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
                "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
                "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
                "</Signature></records>";
    const QString in = TestEnv::writeFile(folder + "/large.tmpl", document);
    const QString out = folder + "/large.xml";
    NssTestPki::tool("xmlsec1",
                     {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--output", out, in});
    return TestEnv::readFile(out);
}

}  // namespace

// A document of the size users verify, signed by xmlsec1, verifies with busy loops beside it: its
// time is processor time, which other work does not take from it.
TEST_F(XmlDocumentTime, ALargeXmlsec1SignedDocumentVerifiesBesideOtherWork)
{
    const QByteArray document = xmlsecSignedDocument(pki, app, 16);
    ASSERT_FALSE(document.isEmpty());
    const BusyLoops busy(busyLoopSeconds, busyLoops);
    const SignRun verified = run("VerifyXML", document);
    EXPECT_EQ(verified.reply.value("error").toInt(), 1) << verified.out.left(2000).toStdString();
}

// Small documents of hostile shapes are answered within seconds, beside other work, naming what
// stopped them: the bound on an element's attributes.
TEST_F(XmlDocumentTime, HostileShapesAreAnsweredWithinSeconds)
{
    const QString tooMany = "an element of it has 60000 attributes, more than " + QString::number(attributesPerElement);
    const struct {
        const char* name;
        const char* mode;
        QByteArray document;
        QString says;
    } cases[] = {
        {"60,000 attributes, verified", "VerifyXML", manyAttributes(), tooMany},
        {"60,000 attributes, decrypted", "Decrypt", manyAttributes(), tooMany},
    };
    const BusyLoops busy(busyLoopSeconds, busyLoops);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const SignRun answered = run(c.mode, c.document);
        const qint64 took = timer.elapsed();
        EXPECT_NE(answered.reply.value("error").toInt(), 1) << answered.out.left(2000).toStdString();
        EXPECT_TRUE(answered.reply.value("errorMessage").toString().contains(c.says))
            << answered.out.left(2000).toStdString();
        EXPECT_LT(took, smallDocumentMilliseconds);
    }
}

// A document that keeps its process working past its processor time is stopped there, and the
// answer names that time (millions of elements to parse, in a second). A machine so busy
// that the process gets less than an eighth of a processor stops it at its wall time first, which
// the answer names as such.
TEST_F(XmlDocumentTime, AProcessPastItsTimeIsStoppedNamingIt)
{
    writeSettings("xmlWorkerFloorSeconds=1\nxmlWorkerSeconds=1\nxmlWorkerMillisecondsPerMiB=0\n");
    QByteArray manyElements = "<doc>";
    for (int i = 0; i < elementsPastASecond; ++i)
        manyElements += "<a/>";
    const SignRun answered = run("VerifyXML", manyElements + "</doc>");
    EXPECT_EQ(answered.reply.value("error").toInt(), -7) << answered.out.left(2000).toStdString();
    EXPECT_TRUE(
        answered.reply.value("errorMessage")
            .toString()
            .contains(QRegularExpression("^The document was refused: its processing did not end within the "
                                         "(time limit of [1-8]|wall-time limit of ([4-9]|[1-3][0-9])) seconds$")))
        << answered.out.left(2000).toStdString();
}

// A decryption tries each EncryptedKey the document holds, however many; the decryptions of them
// that the program makes for it take the document's time, past which the rest are refused, naming
// it (thousands of EncryptedKeys tried with the RSA key the request names, the document's time cut to a
// second).
TEST_F(XmlDocumentTime, EncryptedKeysAreTriedWithinTheDocumentsTime)
{
    writeSettings("xmlWorkerFloorSeconds=1\nxmlWorkerMillisecondsPerMiB=0\n");
    const QString rsa = QByteArray::fromHex(QByteArray::fromStdString(pki.sha1("rsa"))).toHex(' ');
    const SignRun answered = zentrelSign({"Decrypt"},
                                         {{"contentType", "bytes"},
                                          {"bytes", QJsonArray{QString::fromUtf8("XML:" + manyEncryptedKeys())}},
                                          {"certificates", QJsonArray{QJsonObject{{"certHash", rsa}}}}},
                                         120000, app);
    EXPECT_NE(answered.reply.value("error").toInt(), 1) << answered.out.left(2000).toStdString();
    EXPECT_TRUE(answered.reply.value("errorMessage").toString().contains(refusedForItsTime))
        << answered.out.left(2000).toStdString();
}
