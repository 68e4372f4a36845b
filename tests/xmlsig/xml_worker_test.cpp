// zentrel-sign works on XML documents in zentrel-xml-worker: a worker killed while it holds a
// request is answered with its signal, as a document that could not be read. The worker opens no
// file a document names: it is held to its rules once started, and its parent reads for it what
// the request may read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "HelperProcesses.h"
#include "MeasuredRun.h"
#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "ZentrelSignRun.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "platform/confine/Confine.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/XmlWorkerStart.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

namespace {

// A document of some megabytes, so that its request is still under way when the worker is
// stopped: the parent hands it over as a file in memory.
QByteArray largeDocument()
{
    QByteArray document = "XML:<doc>";
    for (int i = 0; i < 60000; ++i)
        document += "<item n=\"" + QByteArray::number(i) + "\">text of the item, long enough to count</item>";
    return document + "</doc>";
}

TEST(XmlWorkerProgram, ZentrelSignAnswersAKilledWorkerWithItsSignal)
{
    const QByteArray document = largeDocument();
    for (const char* mode : {"VerifyXML", "Decrypt"}) {
        SCOPED_TRACE(mode);
        QProcess tool;
        tool.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), {mode});
        ASSERT_TRUE(tool.waitForStarted(10000));
        const QJsonObject body{{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromLatin1(document)}}};
        tool.write(QJsonDocument(body).toJson(QJsonDocument::Compact));
        tool.closeWriteChannel();
        // Killed while the program holds the document it handed over: the worker serving the request
        // then, which need not be the one the launcher started (the program may start another).
        const pid_t program = pid_t(tool.processId());
        ASSERT_TRUE(TestEnv::waitFor([&] { return HelperProcesses::holdsMemoryFile(program); }, 30000));
        const pid_t worker = HelperProcesses::childNamed(program, "zentrel-xml-worker");
        ASSERT_NE(worker, 0);
        ASSERT_EQ(::kill(worker, SIGKILL), 0);
        ASSERT_TRUE(tool.waitForFinished(60000));
        const QByteArray out = tool.readAllStandardOutput();
        const QJsonObject reply = QJsonDocument::fromJson(out).object();
        EXPECT_EQ(reply.value("error").toInt(), -7) << out.toStdString();
        const QString message = reply.value("errorMessage").toString();
        EXPECT_TRUE(message.startsWith("The document was refused: its processing ended by signal 9 (SIGKILL)"))
            << message.toStdString();
    }
}

// A detached signature by the RSA signer over the file at uri (made with xmlsec1 from data).
QByteArray detachedSignature(const XmlSigFixture::Pki& pki, const QString& folder, const QString& uri)
{
    const QString templ = "<Signature xmlns=\"" + QString(XmlNames::dsig) +
                          "\"><SignedInfo><CanonicalizationMethod "
                          "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
                          "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"" +
                          uri +
                          "\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
                          "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data>"
                          "</KeyInfo></Signature>";
    const QString in = TestEnv::writeFile(folder + "/signature.tmpl", templ.toUtf8());
    const QString out = folder + "/signature.xml";
    QFile::remove(out);
    NssTestPki::tool("xmlsec1",
                     {"--sign", "--privkey-pem", pki.key("rsa") + "," + pki.cert("rsa"), "--output", out, in});
    return TestEnv::readFile(out);
}

// A detached signature made over data in allowed/ and then pointed at the same file on a host
// that takes the request and never answers: a document the program's download holds.
QByteArray signatureOverASilentHost(const XmlSigFixture::Pki& pki, const QString& app, const QString& allowed,
                                    const QTcpServer& silent)
{
    const QString data = TestEnv::writeFile(allowed + "/data.txt", "detached data\n");
    QByteArray signature = detachedSignature(pki, app, "file://" + data);
    signature.replace(("file://" + data).toUtf8(),
                      "http://127.0.0.1:" + QByteArray::number(silent.serverPort()) + "/data.txt");
    return signature;
}

// zentrel-sign in a folder of its own, whose settings let verification read references in
// allowed/ only.
class ConfinedXmlWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        XmlSigFixture::populate(pki, false);
        app = TestEnv::makeDir("confined-app");
        allowed = TestEnv::makeDir("confined-app/allowed");
        outside = TestEnv::makeDir("confined-app/outside");
        writeSettings(QByteArray());
    }

    void writeSettings(const QByteArray& more)
    {
        TestEnv::writeFile(app + "/zentrel.ini",
                           "[signing]\nallowedReferenceSources=" + allowed.toUtf8() + ",127.0.0.1\n" + more);
    }

    SignRun verify(const QJsonObject& body, int timeoutMs = 120000)
    {
        return zentrelSign({"VerifyXML"}, body, timeoutMs, app);
    }

    SignRun verifyBytes(const QByteArray& document, int timeoutMs = 120000)
    {
        return verify({{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromUtf8("XML:" + document)}}},
                      timeoutMs);
    }

    static QString message(const SignRun& run) { return run.reply.value("errorMessage").toString(); }

    XmlSigFixture::Pki pki;
    QString app;
    QString allowed;
    QString outside;
};

}  // namespace

// Started as for work, the process can no longer open a file outside its rules itself, nor
// download over its HTTP client, though the same user can; the system's files it still reads.
TEST(XmlWorkerProgram, IsHeldToItsRulesOnceStarted)
{
    if (!Platform::Confine::execRulesAvailable())
        GTEST_SKIP() << "the kernel holds no program to file rules";
    const QString folder = TestEnv::makeDir("confined-read");
    const QString own = TestEnv::writeFile(folder + "/document.xml", "<doc/>");
    ASSERT_TRUE(QFile(own).open(QIODevice::ReadOnly));
    XmlSigFixture::HttpFolder server(folder);
    ASSERT_TRUE(server.running());
    const QString url = server.url("document.xml");
    const struct {
        QString path;
        int exitCode;
        QString says;
    } cases[] = {
        {own, 0, "refused " + own + ": Permission denied"},
        {url, 0, "refused " + url + ": Error while reading URI stream"},
        {"/etc/os-release", 1, "read /etc/os-release"},
    };
    for (const auto& c : cases) {
        if (c.path == url && !Platform::Confine::execRulesHoldNetwork())
            continue;  // the kernel's rules hold files only
        QProcess worker;
        worker.start(QStringLiteral(ZENTREL_BINARY_DIR "/src/host/zentrel-xml-worker"), {"--confined-read", c.path});
        ASSERT_TRUE(worker.waitForFinished(60000)) << c.path.toStdString();
        const QString out = QString::fromUtf8(worker.readAllStandardOutput()).trimmed();
        EXPECT_EQ(worker.exitCode(), c.exitCode) << out.toStdString() << worker.readAllStandardError().toStdString();
        EXPECT_EQ(out, c.says);
    }
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().join('\n').toStdString();
}

// A detached reference to a file where the settings let verification read still verifies, now
// read by the parent, and so do one to a host they list, downloaded by the parent, and one to the
// file a request names for its labels; one elsewhere
// is refused as before, by the profile; a FIFO, by reference or
// as the document by path, is refused naming its path (not held until the time limit), and a
// document by path that is a regular file verifies.
TEST_F(ConfinedXmlWorker, LocalFilesComeFromTheParentUnderTheRequestsRules)
{
    const QString data = TestEnv::writeFile(allowed + "/data.txt", "detached data\n");
    const QByteArray signature = detachedSignature(pki, app, "file://" + data);
    ASSERT_FALSE(signature.isEmpty());

    SignRun run = verifyBytes(signature);
    EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.toStdString();

    TestEnv::writeFile(allowed + "/data.txt", "detached datA\n");
    run = verifyBytes(signature);
    EXPECT_NE(run.reply.value("error").toInt(), 1) << run.out.toStdString();

    // A reference to a host the settings list, downloaded by the parent.
    {
        XmlSigFixture::HttpFolder server(allowed);
        ASSERT_TRUE(server.running());
        TestEnv::writeFile(allowed + "/data.txt", "detached data\n");
        run = verifyBytes(detachedSignature(pki, app, server.url("data.txt")));
        EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.toStdString();
        // xmlsec1 fetched it as it signed (HTTP/1.0); then the parent, once.
        EXPECT_EQ(server.requests().count("GET /data.txt HTTP/1.1"), 1) << server.requests().join('\n').toStdString();
    }

    const QString elsewhere = TestEnv::writeFile(outside + "/data.txt", "detached data\n");
    run = verifyBytes(detachedSignature(pki, app, "file://" + elsewhere));
    EXPECT_NE(run.reply.value("error").toInt(), 1) << run.out.toStdString();
    EXPECT_TRUE(message(run).contains("file://" + elsewhere + "\", outside the document")) << run.out.toStdString();

    // Signed as a regular file, then put in place as a FIFO nobody writes to.
    const QString fifo = TestEnv::writeFile(allowed + "/fifo.txt", "detached data\n");
    const QByteArray fifoSignature = detachedSignature(pki, app, "file://" + fifo);
    ASSERT_TRUE(QFile::remove(fifo));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    run = verifyBytes(fifoSignature);
    EXPECT_NE(run.reply.value("error").toInt(), 1) << run.out.toStdString();
    EXPECT_TRUE(message(run).contains(fifo + " is not a regular file")) << run.out.toStdString();

    const QString signatureFile = TestEnv::writeFile(app + "/by-path.xml", signature);
    TestEnv::writeFile(allowed + "/data.txt", "detached data\n");
    run = verify({{"contentType", "files"}, {"files", QJsonArray{signatureFile}}});
    EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.toStdString();
    // Relative to the request's folder, as before.
    run = verify({{"contentType", "files"}, {"files", QJsonArray{"by-path.xml"}}});
    EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.toStdString();
    // Labels whose data the request names in a file of its own, wherever that lies.
    const QString labelled = TestEnv::writeFile(outside + "/labelled.bin", "labelled data");
    std::unique_ptr<Crypto::CertStore> store;
    Crypto::Certificate* signer = XmlSigFixture::storeCertificate("XML RSA Signer", store);
    ASSERT_NE(signer, nullptr);
    XmlRequest labels;
    labels.files = {labelled.toStdString()};
    labels.references = {"urn:label:data"};
    labels.options = {SIG_TYPE_DETACHED, VAXEL_OPTION_URI_FROM_REFERENCES, VAXEL_OPTION_SHA256,
                      VAXEL_OPTION_INCLUDE_CERT};
    XmlContext context(labels);
    const SigningResult made = context.signXades(signer);
    ASSERT_EQ(made.error, 1) << made.errorMessage;
    run = verify({{"contentType", "bytes"},
                  {"bytes", QJsonArray{QString::fromStdString("XML:" + made.result)}},
                  {"options", QJsonArray{"VAXEL_OPTION_URI_FROM_REFERENCES"}},
                  {"references", QJsonArray{labelled}}});
    EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.toStdString();
    run = verify({{"contentType", "files"}, {"files", QJsonArray{fifo}}});
    EXPECT_NE(run.reply.value("error").toInt(), 1) << run.out.toStdString();
    EXPECT_TRUE(message(run).contains(fifo + " is not a regular file")) << run.out.toStdString();
}

// The parent's downloads for a document share the document's time: a host that takes the request
// and never answers holds the whole request no longer than that (8 x 2 s of processor time), though
// a download alone could wait longer.
TEST_F(ConfinedXmlWorker, ADocumentsDownloadsShareItsTime)
{
    writeSettings("xmlWorkerSeconds=2\n[download]\ntimeout=600000\n");
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const SignRun run = verifyBytes(signatureOverASilentHost(pki, app, allowed, silent), 120000);
    ASSERT_FALSE(run.reply.isEmpty()) << run.out.toStdString();
    EXPECT_NE(run.reply.value("error").toInt(), 1) << run.out.toStdString();
    // The download took what the document had: the request ends there, naming its bound.
    // (16 s, more in a sanitized build, whose processes are given more time.)
    EXPECT_TRUE(
        QRegularExpression("did not end within the wall-time limit of \\d+ seconds$").match(message(run)).hasMatch())
        << run.out.toStdString();
}

// A revocation check of a signer whose certificate names an HTTP CRL distribution point: the
// program downloads the CRL for the process (which connects nowhere) and keeps it in the user's CA
// store, where the next run's process reads it.
TEST_F(ConfinedXmlWorker, TheCrlASignerNamesIsDownloadedByTheProgramOnceAndKept)
{
    const QString served = TestEnv::makeDir("confined-crl");
    XmlSigFixture::HttpFolder server(served);
    ASSERT_TRUE(server.running());
    pki.makeRoot("cdproot", "XML CDP Root");
    NssTestPki::addToUserStore(pki, "ROOT", "cdproot", false);
    const QString ext = TestEnv::writeFile(
        app + "/cdp.ext", ("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                           "crlDistributionPoints=URI:" +
                           server.url("cdproot.crl") + "\n")
                              .toUtf8());
    const QString key = pki.folder + "/cdpsigner.key";
    const QString cert = pki.folder + "/cdpsigner.pem";
    NssTestPki::tool("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", "/CN=XML CDP Signer",
                                 "-out", pki.folder + "/cdpsigner.csr"});
    NssTestPki::tool("openssl",
                     {"x509", "-req", "-in", pki.folder + "/cdpsigner.csr", "-CA", pki.cert("cdproot"), "-CAkey",
                      pki.key("cdproot"), "-set_serial", "4242", "-days", "30", "-extfile", ext, "-out", cert});
    QFile::copy(pki.makeCrl("cdproot"), served + "/cdproot.crl");
    const QString templ = TestEnv::writeFile(
        app + "/enveloped.tmpl",
        "<doc><item>one</item><Signature xmlns=\"" + QByteArray(XmlNames::dsig) +
            "\"><SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
            "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\">"
            "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
            "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
            "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>"
            "</doc>");
    const QString signedPath = app + "/enveloped.xml";
    NssTestPki::tool("xmlsec1", {"--sign", "--privkey-pem", key + "," + cert, "--output", signedPath, templ});
    const QJsonObject body{{"contentType", "bytes"},
                           {"bytes", QJsonArray{QString::fromUtf8("XML:" + TestEnv::readFile(signedPath))}},
                           {"options", QJsonArray{"VAXEL_OPTION_CHECK_CRL"}}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const SignRun run = verify(body);
        EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.toStdString();
        EXPECT_EQ(server.requests().count("GET /cdproot.crl HTTP/1.1"), 1)
            << server.requests().join('\n').toStdString();
    }
}

// A detached signature over a file larger than the document's own work budget (64 MiB for a
// signature of a few kilobytes) verifies: the data a reference reads brings its own allowance,
// bounded by the file the parent checked and by the document's time.
TEST_F(ConfinedXmlWorker, ADetachedSignatureOverAFileLargerThanTheWorkBudgetVerifies)
{
    const QString data = allowed + "/large.bin";
    {
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 20, 'z');
        for (int i = 0; i < 70; ++i)
            ASSERT_EQ(file.write(block), block.size());
    }
    const QByteArray signature = detachedSignature(pki, app, "file://" + data);
    ASSERT_FALSE(signature.isEmpty());
    const SignRun run = verifyBytes(signature);
    EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.out.left(2000).toStdString();
    QFile::remove(data);
}

// A referenced file reaches the worker as the descriptor its parent opened, and is read through in
// pieces on both sides: a detached signature over a file larger than the worker's whole address
// space, and than the local input limit (which bounds only a file held whole), verifies, while
// the program holds a small part of it. A link in the allowed folder to a file outside is
// refused as before, by the profile.
TEST_F(ConfinedXmlWorker, AReferencedFileIsReadFromTheDescriptorItsParentOpened)
{
    constexpr qint64 mebibyte = 1 << 20;
    constexpr qint64 workerAddressSpace = XmlWorkerStart::leastAddressSpace;
    constexpr int fileMebibytes = int(workerAddressSpace / mebibyte) + 64;
    // The worker at its least address space, and time enough for the file on a slow machine; the
    // file is larger than a download may be ([download] maxSize), which does not bound it.
    writeSettings("xmlWorkerAddressSpace=" + QByteArray::number(workerAddressSpace) + "\nxmlWorkerFloorSeconds=60\n");
    const QString data = allowed + "/huge.bin";
    {
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(mebibyte, '\0');
        for (int i = 0; i < fileMebibytes; ++i) {
            block.fill(char('a' + i % 26));
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    const auto body = [](const QByteArray& signature) {
        return QJsonDocument(
                   QJsonObject{{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromUtf8("XML:" + signature)}}})
            .toJson(QJsonDocument::Compact);
    };
    const QByteArray signature = detachedSignature(pki, app, "file://" + data);
    ASSERT_FALSE(signature.isEmpty());
    const TestEnv::MeasuredRun run = TestEnv::measuredSign("VerifyXML", body(signature), 0, app);
    QFile::remove(data);
    EXPECT_EQ(run.reply.value("error").toInt(), 1) << run.output.left(2000).toStdString();
    ASSERT_GT(run.peakKiB, 0);
    EXPECT_LT(run.peakKiB, fileMebibytes * 1024 / 3) << "the program held " << run.peakKiB << " KiB";

    const QString elsewhere = TestEnv::writeFile(outside + "/linked.txt", "detached data\n");
    const QString link = allowed + "/link.txt";
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(elsewhere, link));
    const SignRun linked = verifyBytes(detachedSignature(pki, app, "file://" + link));
    EXPECT_NE(linked.reply.value("error").toInt(), 1) << linked.out.toStdString();
    EXPECT_TRUE(message(linked).contains("file://" + link + "\", outside the document")) << linked.out.toStdString();
}

// The process reads NSS's certificate databases, never a key database: running, it holds no
// key4.db (of the program's NSS folder or of a Firefox profile) open, and it cannot open one
// itself; yet a signer whose certificate and key, and whose root, only the program's NSS database
// holds still verifies, and a CRL imported there still revokes.
TEST_F(ConfinedXmlWorker, ReadsNssCertificatesButHoldsNoKeyDatabase)
{
    // The program's database, where zentrel-sign keeps it (not this test program's).
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QString nss = system.value("XDG_DATA_HOME", system.value("HOME") + "/.local/share") + "/TORVEX/Zentrel/CRL";
    NssTestPki::makeDatabase(nss);
    pki.makeRoot("nssroot", "XML NSS Only Root");
    for (const QString name : {"nssonly", "nssrevoked"}) {
        pki.issue("nssroot", name, "/CN=XML " + name + " Signer/O=Zentrel Test/C=SI");
        NssTestPki::importPkcs12(nss, pki.pkcs12(name));
    }
    NssTestPki::addCertificate(nss, "XML NSS Only Root", pki.cert("nssroot"), "CT,C,C");
    pki.revoke("nssroot", "nssrevoked");
    NssTestPki::importCrl(nss, pki.makeCrl("nssroot"));
    const QString profiles = QDir::homePath() + "/.mozilla/firefox";
    TestEnv::writeFile(profiles + "/profiles.ini", "[Profile0]\nIsRelative=1\nPath=zk.default\n");
    NssTestPki::makeDatabase(profiles + "/zk.default");
    NssTestPki::importPkcs12(profiles + "/zk.default", pki.pkcs12("rsa"));
    const QStringList keyDatabases = {nss + "/key4.db", profiles + "/zk.default/key4.db"};
    for (const QString& keys : keyDatabases)
        ASSERT_TRUE(QFile(keys).open(QIODevice::ReadOnly)) << keys.toStdString();

    if (Platform::Confine::execRulesAvailable()) {
        for (const QString& keys : keyDatabases) {
            QProcess worker;
            worker.start(QStringLiteral(ZENTREL_BINARY_DIR "/src/host/zentrel-xml-worker"), {"--confined-read", keys});
            ASSERT_TRUE(worker.waitForFinished(60000));
            EXPECT_EQ(QString::fromUtf8(worker.readAllStandardOutput()).trimmed(),
                      "refused " + keys + ": Permission denied")
                << worker.readAllStandardError().toStdString();
        }
    }

    // Held in a download of the parent's, the process is at work on the document: its descriptors
    // then.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QByteArray waiting = signatureOverASilentHost(pki, app, allowed, silent);
    QProcess tool;
    tool.setWorkingDirectory(app);
    tool.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), {"VerifyXML"});
    ASSERT_TRUE(tool.waitForStarted(10000));
    tool.write(
        QJsonDocument(QJsonObject{{"contentType", "bytes"}, {"bytes", QJsonArray{QString::fromUtf8("XML:" + waiting)}}})
            .toJson(QJsonDocument::Compact));
    tool.closeWriteChannel();
    tool.waitForBytesWritten(10000);
    if (!silent.waitForNewConnection(60000)) {
        tool.kill();
        tool.waitForFinished();
        FAIL() << tool.readAllStandardOutput().toStdString() << tool.readAllStandardError().toStdString();
    }
    const pid_t worker = HelperProcesses::childNamed(pid_t(tool.processId()), "zentrel-xml-worker");
    ASSERT_NE(worker, 0);
    QStringList opened;
    const QString fds = "/proc/" + QString::number(worker) + "/fd";
    for (const QString& entry : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        opened << QFileInfo(fds + "/" + entry).symLinkTarget();
    EXPECT_TRUE(opened.contains(nss + "/cert9.db")) << opened.join('\n').toStdString();
    EXPECT_TRUE(opened.filter(QRegularExpression("key[34]\\.db$")).isEmpty()) << opened.join('\n').toStdString();
    delete silent.nextPendingConnection();
    silent.close();
    ASSERT_TRUE(tool.waitForFinished(120000));

    const auto signedBy = [&](const QString& name) {
        const QString templ = TestEnv::writeFile(
            app + "/" + name + ".tmpl",
            "<doc><item>one</item><Signature xmlns=\"" + QByteArray(XmlNames::dsig) +
                "\"><SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\">"
                "<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
                "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data>"
                "</KeyInfo></Signature></doc>");
        const QString out = app + "/" + name + ".xml";
        NssTestPki::tool("xmlsec1",
                         {"--sign", "--privkey-pem", pki.key(name) + "," + pki.cert(name), "--output", out, templ});
        return QString::fromUtf8("XML:" + TestEnv::readFile(out));
    };
    const struct {
        const char* signer;
        bool crl;
        bool valid;
    } cases[] = {{"nssonly", false, true}, {"nssonly", true, true}, {"nssrevoked", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signer) + (c.crl ? " with its CRL" : ""));
        QJsonObject body{{"contentType", "bytes"}, {"bytes", QJsonArray{signedBy(c.signer)}}};
        if (c.crl)
            body.insert("options", QJsonArray{"VAXEL_OPTION_CHECK_CRL"});
        const SignRun run = verify(body);
        EXPECT_EQ(run.reply.value("error").toInt() == 1, c.valid) << run.out.toStdString();
    }
}
