// Documents as users make them, in the numbers and sizes they come in, each verified by zentrel-sign
// VerifyXML as xmlsec1 verifies it: many signatures by one certificate (its chain checked), an
// element of many attributes, a document of a hundred megabytes, a detached signature over files
// of gigabytes. bench/xml_volumes.sh sets their times beside xmlsec1's.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "BusyLoops.h"
#include "NssTestPki.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "ZentrelSignRun.h"
#include "xmlsig/XmlNames.h"

namespace {

constexpr int busyLoops = 4;
// Should a test not end them, they end by themselves.
constexpr int busyLoopSeconds = 600;
constexpr int generousMs = 600000;
constexpr const char* systemTrustBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr qint64 megabyte = 1024 * 1024;

// An enveloped signature template over the element of the Id given, or the whole document (no Id).
QByteArray signatureTemplate(const QByteArray& id = QByteArray())
{
    return "<Signature xmlns=\"" + QByteArray(XmlNames::dsig) +
           "\"><SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"" +
           (id.isEmpty() ? QByteArray() : "#" + id) +
           "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
           "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
           "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
           "</Signature>";
}

class DocumentsInNumber : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        // The machine's trust anchors as users have them: every chain is built among them.
        if (QFileInfo::exists(systemTrustBundle))
            qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", systemTrustBundle);
        app = TestEnv::makeDir("documents-in-number");
        writeSettings(QByteArray());
    }

    void writeSettings(const QByteArray& more) { TestEnv::writeFile(app + "/zentrel.ini", "[signing]\n" + more); }

    // xmlsec1's signature of the template file in, with the RSA signer's key, written to out.
    void signWithXmlsec1(const QString& in, const QString& out, const QStringList& idElements = {})
    {
        QStringList args = {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--output", out};
        for (const QString& element : idElements)
            args << "--id-attr:Id" << element;
        NssTestPki::tool("xmlsec1", args << in);
    }

    bool xmlsec1Verifies(const QString& file, const QStringList& idElements = {})
    {
        QStringList args = {"--verify", "--trusted-pem", pki.cert("root")};
        for (const QString& element : idElements)
            args << "--id-attr:Id" << element;
        QByteArray out;
        return TestEnv::run("xmlsec1", args << file, &out, generousMs, &out) == 0;
    }

    SignRun verifyFile(const QString& file)
    {
        return zentrelSign({"VerifyXML"}, {{"contentType", "files"}, {"files", QJsonArray{file}}}, generousMs, app);
    }

    SignRun verifyBytes(const QByteArray& document)
    {
        return zentrelSign({"VerifyXML"},
                           {{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromUtf8("XML:" + document)}}},
                           generousMs, app);
    }

    XmlSigFixture::Pki pki;
    QString app;
};

void expectVerified(const SignRun& run, int signatures)
{
    EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.left(3000).toStdString();
    const QJsonArray listed = run.reply.value("signatures").toArray();
    ASSERT_EQ(listed.size(), signatures) << run.out.left(3000).toStdString();
    for (const QJsonValue& signature : listed) {
        EXPECT_EQ(signature.toObject().value("error").toInt(), 1);
        // Time, chain and signature value checked and passed.
        EXPECT_EQ(signature.toObject().value("status").toString(), "111X");
    }
}

}  // namespace

// Two hundred records, each with its own enveloped signature by one certificate, verify with the
// certificate's chain checked among the machine's trust anchors, while other work keeps the
// machine busy; a record changed fails its signature alone.
TEST_F(DocumentsInNumber, TwoHundredSignaturesByOneCertificateVerifyBesideOtherWork)
{
    const int records = 200;
    const QString folder = TestEnv::makeDir("two-hundred");
    QByteArray document = "<records>";
    for (int n = 0; n < records; ++n) {
        const QByteArray id = "r" + QByteArray::number(n);
        const QString in =
            TestEnv::writeFile(folder + "/record.tmpl", "<record Id=\"" + id + "\"><n>" + QByteArray::number(n) +
                                                            "</n><text>entry " + QByteArray::number(n * 7919) +
                                                            "</text>" + signatureTemplate(id) + "</record>");
        const QString out = folder + "/record.xml";
        QFile::remove(out);
        signWithXmlsec1(in, out, {"record"});
        QByteArray signedRecord = TestEnv::readFile(out);
        ASSERT_TRUE(signedRecord.contains("<record")) << n;
        document += signedRecord.mid(signedRecord.indexOf("<record")).trimmed();
    }
    document += "</records>";

    {
        const BusyLoops busy(busyLoopSeconds, busyLoops);
        expectVerified(verifyBytes(document), records);
    }

    QByteArray changed = document;
    changed.replace("<text>entry " + QByteArray::number(150 * 7919) + "<",
                    "<text>entry " + QByteArray::number(150 * 7919 + 1) + "<");
    const SignRun refused = verifyBytes(changed);
    EXPECT_EQ(refused.reply.value("error").toInt(), -12) << refused.out.left(3000).toStdString();
    const QJsonArray listed = refused.reply.value("signatures").toArray();
    ASSERT_EQ(listed.size(), records);
    for (int n = 0; n < records; ++n)
        EXPECT_EQ(listed.at(n).toObject().value("error").toInt(), n == 150 ? -12 : 1) << n;
}

// An element of three hundred attributes, signed by xmlsec1, verifies; one of them changed fails.
TEST_F(DocumentsInNumber, AnElementOfThreeHundredAttributesVerifies)
{
    QByteArray element = "<entry";
    for (int i = 0; i < 300; ++i)
        element += " field" + QByteArray::number(i) + "=\"value " + QByteArray::number(i) + "\"";
    element += ">text</entry>";
    const QString folder = TestEnv::makeDir("three-hundred");
    const QString in = TestEnv::writeFile(folder + "/in.tmpl", "<doc>" + element + signatureTemplate() + "</doc>");
    const QString out = folder + "/signed.xml";
    signWithXmlsec1(in, out);
    ASSERT_TRUE(xmlsec1Verifies(out));
    const QByteArray document = TestEnv::readFile(out);
    expectVerified(verifyBytes(document), 1);

    QByteArray changed = document;
    changed.replace("field299=\"value 299\"", "field299=\"value 298\"");
    EXPECT_EQ(verifyBytes(changed).reply.value("error").toInt(), -12);
}

// A document of a hundred megabytes, signed by xmlsec1, verifies by its path.
TEST_F(DocumentsInNumber, AHundredMegabyteDocumentVerifies)
{
    const QString folder = TestEnv::makeDir("hundred-megabytes");
    const QString in = folder + "/large.tmpl";
    {
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<records>\n");
        QByteArray block;
        for (qint64 n = 0; file.size() + block.size() < 100 * megabyte; ++n) {
            block += "<record id=\"r" + QByteArray::number(n) + "\" kind=\"entry\">text &amp; more " +
                     QByteArray::number(n) + "</record>\n";
            if (block.size() > megabyte) {
                file.write(block);
                block.clear();
            }
        }
        file.write(block);
        file.write(signatureTemplate() + "</records>\n");
    }
    const QString out = folder + "/large.xml";
    signWithXmlsec1(in, out);
    QFile::remove(in);
    ASSERT_GE(QFileInfo(out).size(), 100 * megabyte);
    expectVerified(verifyFile(out), 1);
    QFile::remove(out);
}

// A detached signature over two files of gigabytes (sparse: they take no disk) and a small one,
// made by xmlsec1, verifies where the settings let verification read them: their time comes with
// them. A changed byte of a large one fails it.
TEST_F(DocumentsInNumber, ADetachedSignatureOverFilesOfGigabytesVerifies)
{
    const QString allowed = TestEnv::makeDir("documents-in-number/gigabytes");
    writeSettings("allowedReferenceSources=" + allowed.toUtf8() + "\n");
    const qint64 size = 1536 * megabyte;
    QStringList files;
    for (const char* name : {"first.bin", "second.bin"}) {
        QFile file(allowed + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        files << file.fileName();
    }
    files << TestEnv::writeFile(allowed + "/small.txt", "a small file beside them\n");
    QByteArray references;
    for (const QString& file : files)
        references += "<Reference URI=\"file://" + file.toUtf8() +
                      "\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
                      "</Reference>";
    const QString in = TestEnv::writeFile(
        allowed + "/signature.tmpl",
        "<Signature xmlns=\"" + QByteArray(XmlNames::dsig) +
            "\"><SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
            "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>" +
            references +
            "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>");
    const QString out = allowed + "/signature.xml";
    signWithXmlsec1(in, out);
    const QByteArray signature = TestEnv::readFile(out);
    ASSERT_FALSE(signature.isEmpty());
    expectVerified(verifyBytes(signature), 1);

    {
        QFile file(files.at(1));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(size - 1));
        ASSERT_EQ(file.write("x", 1), 1);
    }
    EXPECT_EQ(verifyBytes(signature).reply.value("error").toInt(), -12);
    for (const QString& file : files)
        QFile::remove(file);
}
