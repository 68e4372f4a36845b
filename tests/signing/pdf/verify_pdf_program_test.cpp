// "/verifyPDF" end to end: the real program over HTTPS, for a path, Base64 bytes and a URL.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>
#include <functional>

#include "HostilePdf.h"
#include "NetPeers.h"
#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "TestPki.h"
#include "platform/certstore/SystemStore.h"
#include "platform/toolrun/ToolRun.h"

namespace {

// The program, with the program it verifies PDF documents in, in a folder of its own with an
// INI file (and the further INI text given), sharing this test's HOME and stores.
class RunningProgram {
public:
    explicit RunningProgram(const QByteArray& extraIni = QByteArray())
    {
        const QString app = TestEnv::makeDir("app");
        for (const char* name : {"zentrel", "zentrel-pdf-worker"}) {
            QFile::copy(TestEnv::builtProgram(name), app + "/" + name);
            QFile::setPermissions(app + "/" + name, QFile::permissions(TestEnv::builtProgram(name)));
        }
        TestEnv::writeFile(app + "/zentrel.ini", "[logging]\nfileName=%data%/logs/zentrel.log\n[listener]\nports=" +
                                                     QByteArray::number(TestEnv::freePort()) + "\n" + extraIni);
        process.setWorkingDirectory(app);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(app + "/zentrel", {"-intray"});
        data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/TORVEX/Zentrel";
    }
    ~RunningProgram()
    {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits for the published port; empty when the program did not come up.
    QString port()
    {
        const QString file = data + "/current.port";
        TestEnv::waitFor([&] { return !TestEnv::readFile(file).isEmpty(); }, 30000);
        return QString::fromLatin1(TestEnv::readFile(file));
    }

    // Posts body to "/verifyPDF" with curl over HTTPS, checked against the program's root.
    QJsonObject verify(const QByteArray& body)
    {
        const QString p = port();
        const QString bodyFile = TestEnv::writeFile(TestEnv::makeDir("body") + "/body.json", body);
        QByteArray out, err;
        const int rc = TestEnv::run(
            "curl",
            {"-sS", "--max-time", "60", "--cacert", data + "/VarnookRoot.crt", "--resolve",
             "localhost:" + p + ":127.0.0.1", "--data-binary", "@" + bodyFile, "https://localhost:" + p + "/verifyPDF"},
            &out, 90000, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return QJsonDocument::fromJson(out).object();
    }

    QProcess process;
    QString data;
};

TEST(VerifyPdfProgram, AnswersForAPathBase64BytesAndAUrlOverHttps)
{
    PdfSigners signers;
    const QString served = TestEnv::makeDir("served");
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString path = served + "/signed.pdf";
    signers.podofosign(in, path, "alice", "Approval", {"-reason", "Checked"});

    NetPeers::clearProxyEnvironment();
    PeerProcess http;
    const quint16 httpPort = TestEnv::freePort();
    ASSERT_TRUE(http.start(
        "python3", {"-m", "http.server", QString::number(httpPort), "--bind", "127.0.0.1", "--directory", served},
        httpPort));

    RunningProgram program;
    ASSERT_FALSE(program.port().isEmpty()) << program.process.readAll().toStdString();
    ASSERT_TRUE(QFile::exists(program.data + "/VarnookRoot.crt"));

    const QByteArray bodies[] = {
        R"({"contentType":"files","files":[")" + path.toUtf8() + R"("]})",
        R"({"contentType":"bytes","bytes":[")" + TestEnv::readFile(path).toBase64() + R"("]})",
        R"({"contentType":"files","files":["http://127.0.0.1:)" + QByteArray::number(httpPort) + R"(/signed.pdf"]})",
    };
    for (const QByteArray& body : bodies) {
        const QJsonObject reply = program.verify(body);
        EXPECT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
        const QJsonArray signatures = reply.value("signatures").toArray();
        ASSERT_EQ(signatures.size(), 1) << QJsonDocument(reply).toJson().toStdString();
        const QJsonObject signature = signatures[0].toObject();
        EXPECT_EQ(signature.value("sigId").toString(), "Approval");
        EXPECT_EQ(signature.value("reason").toString(), "Checked");
        EXPECT_EQ(signature.value("status").toString(), "111X");
        EXPECT_EQ(signature.value("docRevision").toInt(), 2);
        EXPECT_EQ(signature.value("revisions").toInt(), 2);  // nothing was added after it
        EXPECT_EQ(signature.value("certificate").toObject().value("subject").toString(), "Alice Signer");
    }

    // A tampered copy is reported invalid with the first signature's failure.
    const QString tampered = TestEnv::writeFile(served + "/tampered.pdf",
                                                TestPdf::replaced(TestEnv::readFile(path), "(Page 1)", "(Page 9)"));
    const QJsonObject reply = program.verify(R"({"contentType":"files","files":[")" + tampered.toUtf8() + R"("]})");
    EXPECT_EQ(reply.value("error").toInt(), -12);
    EXPECT_EQ(reply.value("errorMessage").toString(), "Signature INVALID");
}

// A document given by URL is downloaded inside the document's time (the wall time of what it has
// delivered: 8 seconds for a small one here) rather than the download's own 60 seconds, and a
// download that fails is answered with its reason, not as an empty document.
TEST(VerifyPdfProgram, AUrlIsDownloadedInsideTheDocumentsTimeAndItsFailureNamed)
{
    // Far past the 8 seconds a small document has here (four times that in a sanitized build),
    // far below the 60 seconds the slow server takes to finish.
    constexpr qint64 generousBoundMs = 50000;
    NetPeers::clearProxyEnvironment();
    PeerProcess http;
    ASSERT_TRUE(NetPeers::startHttp(http, TestEnv::makeDir("url-served"))) << http.errorText().toStdString();
    RunningProgram program("[signing]\npdfWorkerFloorSeconds=1\npdfWorkerSeconds=1\n");
    ASSERT_FALSE(program.port().isEmpty()) << program.process.readAll().toStdString();

    const QString base = "http://127.0.0.1:" + QString::number(http.port());
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/slow", ": the download took longer than the document's time of "},
        {"/status/404", ": HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString url = base + c.path;
        QElapsedTimer timer;
        timer.start();
        const QJsonObject reply = program.verify(R"({"contentType":"files","files":[")" + url.toUtf8() + R"("]})");
        EXPECT_LT(timer.elapsed(), generousBoundMs);
        EXPECT_EQ(reply.value("error").toInt(), -1) << QJsonDocument(reply).toJson().toStdString();
        const QString message = reply.value("errorMessage").toString();
        EXPECT_TRUE(message.startsWith("The document could not be downloaded from " + url + ": "))
            << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
    }
}

// Asked to end while a revocation check waits for a distribution point that never answers: the
// download ends at once, the page is told the verification was stopped, and the program ends
// within the seconds any stop takes on a busy machine, though the download's own time and the
// revocation deadline are minutes.
TEST(VerifyPdfProgram, AStopEndsARevocationDownloadAtOnce)
{
    constexpr qint64 quitLimitMs = 5000;
    NetPeers::clearProxyEnvironment();
    const QString requests = TestEnv::makeDir("mute-point") + "/requests.log";
    PeerProcess silent;
    ASSERT_TRUE(NetPeers::startSilent(silent, requests)) << silent.errorText().toStdString();
    TestPki pki(TestEnv::makeDir("mute-pki"));
    pki.makeRoot("mute-root", "/CN=Zentrel Mute Root/O=Zentrel Test", "rsa");
    pki.addExtensions("mute-root", "v3_mute_cdp",
                      "basicConstraints = CA:false\nkeyUsage = critical,digitalSignature,nonRepudiation\n"
                      "crlDistributionPoints = URI:http://127.0.0.1:" +
                          QString::number(silent.port()) + "/mute.crl");
    pki.issue("mute-root", "mute", "/CN=Mute Signer/O=Zentrel Test", "rsa", "v3_mute_cdp");
    {
        const auto root =
            Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "ROOT", false);
        ASSERT_TRUE(root &&
                    root->addCertificate(pki.der("mute-root"), Platform::Certstore::AddDisposition::UseExisting));
    }
    const QString in = TestEnv::writeFile(pki.folder() + "/mute-in.pdf", TestPdf::make({}));
    const QString document = pki.folder() + "/mute.pdf";
    QByteArray output, errors;
    ASSERT_EQ(TestEnv::run("podofosign",
                           {"-in", in, "-out", document, "-cert", pki.certPath("mute"), "-pkey", pki.keyPath("mute"),
                            "-digest", "SHA256", "-field-name", "Approval"},
                           &output, 120000, &errors),
              0)
        << errors.toStdString();

    RunningProgram program(
        "[crl]\nrevocationTimeout=600000\n[download]\ntimeout=600000\n"
        "[signing]\npdfWorkerSeconds=600\npdfWorkerFloorSeconds=600\n");
    const QString port = program.port();
    ASSERT_FALSE(port.isEmpty()) << program.process.readAll().toStdString();
    QProcess curl;
    curl.start("curl",
               {"-sS", "--max-time", "120", "--cacert", program.data + "/VarnookRoot.crt", "--resolve",
                "localhost:" + port + ":127.0.0.1", "--data-binary",
                R"({"contentType":"files","files":[")" + document + R"("],"options":["VAXEL_OPTION_CHECK_CRL"]})",
                "https://localhost:" + port + "/verifyPDF"});
    ASSERT_TRUE(curl.waitForStarted(10000));
    // The program asks the point for the CRL, and waits.
    ASSERT_TRUE(TestEnv::waitFor([&] { return !TestEnv::readFile(requests).isEmpty(); }, 60000))
        << program.process.readAll().toStdString();

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(::kill(pid_t(program.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.process.waitForFinished(30000));
    const qint64 took = timer.elapsed();
    std::printf("the program ended %lld ms after SIGTERM\n", static_cast<long long>(took));
    EXPECT_LT(took, quitLimitMs);
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(curl.waitForFinished(30000));
    const QJsonObject answer = QJsonDocument::fromJson(curl.readAllStandardOutput()).object();
    EXPECT_EQ(answer.value("error").toInt(-99), -1) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(answer.value("errorMessage").toString(),
              "Verification was stopped because the program is quitting; the document was not verified.");
}

}  // namespace

namespace {

// A pipe the program holds open, as a path ("/proc/PID/fd/N").
QString pipeOfProgram(qint64 pid)
{
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget().contains("pipe:"))
            return fds.filePath(fd);
    }
    return QString();
}

// Requests a page can send that the verification must refuse or answer truthfully at once,
// each followed by a real verification that the program serves right after.
TEST(VerifyPdfProgram, HostileDocumentsAndPathsAreAnsweredAtOnce)
{
    PdfSigners signers;
    const QString folder = TestEnv::makeDir("hostile");
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString signedPath = folder + "/signed.pdf";
    signers.podofosign(in, signedPath, "alice", "Approval");
    const QByteArray signedPdf = TestEnv::readFile(signedPath);
    ASSERT_FALSE(signedPdf.isEmpty());

    // The signature dictionary without /M: every date entry renamed in place (offsets stay).
    QByteArray undated = signedPdf;
    const QRegularExpression dateEntry("/M\\s*\\((D:)?\\d");
    int dates = 0;
    for (QRegularExpressionMatchIterator it = dateEntry.globalMatch(QString::fromLatin1(signedPdf)); it.hasNext();
         ++dates)
        undated[it.next().capturedStart() + 1] = 'X';
    ASSERT_GT(dates, 0);
    const QString fifo = folder + "/fifo";
    ASSERT_EQ(TestEnv::run("mkfifo", {fifo}), 0);

    RunningProgram program;
    ASSERT_FALSE(program.port().isEmpty()) << program.process.readAll().toStdString();
    const qint64 pid = program.process.processId();
    const QString pipe = pipeOfProgram(pid);
    ASSERT_FALSE(pipe.isEmpty());

    const auto bytes = [](const QByteArray& pdf) {
        return R"({"contentType":"bytes","bytes":[")" + pdf.toBase64() + R"("]})";
    };
    const auto files = [](const QString& path) {
        return R"({"contentType":"files","files":[")" + path.toUtf8() + R"("]})";
    };
    const struct {
        const char* what;
        QByteArray body;
        int error;
        QString message;  // the start of errorMessage
        std::function<void(const QJsonObject&)> check;
    } cases[] = {
        {"object stream inflating to 96 MiB", bytes(TestPdf::objectStreamPdf(qint64(96) << 20)), -1,
         "The document's object and cross-reference streams inflate to more than 67108864 bytes", nullptr},
        {"signature without /M", bytes(undated), -12, "Signature INVALID",
         [](const QJsonObject& signature) { EXPECT_FALSE(signature.contains("signingTime")); }},
        {"FIFO", files(fifo), -1, fifo + " is not a regular file", nullptr},
        {"pipe of the program", files(pipe), -1, pipe + " is not a regular file", nullptr},
        {"/dev/zero", files("/dev/zero"), -1, "/dev/zero is not a regular file", nullptr},
        {"folder", files(folder), -1, folder + " is not a regular file", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 before = TestEnv::peakResidentBytes(pid) / 1024;
        const QJsonObject reply = program.verify(c.body);
        const qint64 grown = TestEnv::peakResidentBytes(pid) / 1024 - before;
        std::printf("%s: peak resident memory grew by %lld KiB\n", c.what, static_cast<long long>(grown));
        EXPECT_EQ(reply.value("error").toInt(), c.error) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_TRUE(reply.value("errorMessage").toString().startsWith(c.message))
            << reply.value("errorMessage").toString().toStdString();
        if (c.check) {
            const QJsonArray signatures = reply.value("signatures").toArray();
            ASSERT_EQ(signatures.size(), 1) << QJsonDocument(reply).toJson().toStdString();
            c.check(signatures[0].toObject());
        }
        // Nothing of the document is held whole: the body and the parser's working memory only.
        EXPECT_LT(grown, 64 * 1024);
        // The service is free for the next request, and serves it.
        const QJsonObject next = program.verify(files(signedPath));
        EXPECT_EQ(next.value("error").toInt(), 1) << QJsonDocument(next).toJson().toStdString();
    }
}

// Documents whose loading only the operating system bounds: each makes the PDF library inflate,
// allocate or compute far beyond its size, in a shape a scan of its bytes does not see. Through
// the service and through zentrel-sign, each is answered within seconds with the limit (or the
// reason) that stopped it, the service's own memory stays where it was, the verifying process
// stays within its limit, and the service verifies a real document right after each.
TEST(VerifyPdfProgram, HostileStructuresAreStoppedByTheVerifyingProcessLimits)
{
    if (!Platform::ToolRun::addressSpaceIsBounded())
        GTEST_SKIP() << "this build bounds the verifying process's resident memory, not its address space";
    // Small limits, so that the test runs fast: far above what a real document of the test takes
    // (the verifying process starts with less than 100 MiB).
    constexpr qint64 addressSpace = qint64(384) << 20;
    constexpr int seconds = 5;
    const QByteArray limits = "[signing]\npdfWorkerAddressSpace=" + QByteArray::number(addressSpace) +
                              "\npdfWorkerSeconds=" + QByteArray::number(seconds) + "\n";

    PdfSigners signers;
    const QString folder = TestEnv::makeDir("structures");
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString signedPath = folder + "/signed.pdf";
    signers.podofosign(in, signedPath, "alice", "Approval");

    // Twice the address space: whatever the library holds of it, the limit comes first.
    const QByteArray bomb = HostilePdf::bomb(2 * addressSpace);
    // Whichever limit a document passes first stops it: the memory, or the time of its size (a
    // few seconds, at most the 5 given, longer under the address sanitizer).
    const QString limit = "within the (memory limit of 384 MiB|time limit of \\d+(\\.\\d)? seconds)";
    const struct {
        const char* what;
        QByteArray pdf;
        QString reason;  // a pattern of errorMessage
    } cases[] = {
        {"cross-reference dictionary padded past 64 KiB", HostilePdf::paddedXrefDictionary(bomb), limit},
        {"object stream dictionary padded past 64 KiB", HostilePdf::paddedObjectStreamDictionary(bomb),
         "inflate to more than|" + limit},
        {"filters [/FlateDecode 9 0 R], deflated twice", HostilePdf::filterByReference(bomb), limit},
        {"object header behind a comment", HostilePdf::headerBehindComment(bomb), limit},
        {"AES-256 object stream, empty user password", HostilePdf::encryptedObjectStream(bomb), limit},
        {"2 MiB of stream keywords without endstream", HostilePdf::streamsWithoutEnd(qint64(2) << 20),
         "PoDoFo|ePdfError"},
        {"object stream of 1 M header entries", HostilePdf::manyObjectStreamEntries(1000000), limit},
        {"/Size 8388607", HostilePdf::hugeSize(), limit},
    };

    RunningProgram program(limits);
    ASSERT_FALSE(program.port().isEmpty()) << program.process.readAll().toStdString();
    const qint64 pid = program.process.processId();
    const QString app = QFileInfo(program.process.program()).absolutePath();
    const QByteArray signedBody = R"({"contentType":"files","files":[")" + signedPath.toUtf8() + R"("]})";
    // A real document first: what serving any request takes is not counted below.
    EXPECT_EQ(program.verify(signedBody).value("error").toInt(), 1);

    const auto expectRefused = [](const QJsonObject& reply, const QString& reason, qint64 ms) {
        EXPECT_EQ(reply.value("error").toInt(), -1) << QJsonDocument(reply).toJson().toStdString();
        const QString message = reply.value("errorMessage").toString();
        EXPECT_TRUE(QRegularExpression(reason).match(message).hasMatch()) << message.toStdString();
        EXPECT_LT(ms, 30000);
        std::printf("  %lld ms: %s\n", ms, qPrintable(message));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = TestEnv::writeFile(folder + "/hostile.pdf", c.pdf);
        std::printf("%s (%lld bytes)\n", c.what, static_cast<long long>(c.pdf.size()));

        // Through the service.
        const qint64 before = TestEnv::peakResidentBytes(pid) / 1024;
        QElapsedTimer clock;
        clock.start();
        const QJsonObject reply = program.verify(R"({"contentType":"bytes","bytes":[")" + c.pdf.toBase64() + R"("]})");
        expectRefused(reply, c.reason, clock.elapsed());
        const qint64 grown = TestEnv::peakResidentBytes(pid) / 1024 - before;
        std::printf("  service: peak resident memory grew by %lld KiB\n", static_cast<long long>(grown));
        EXPECT_LT(grown, 64 * 1024);
        const QJsonObject next = program.verify(signedBody);
        EXPECT_EQ(next.value("error").toInt(), 1) << QJsonDocument(next).toJson().toStdString();

        // Through zentrel-sign, with the same limits from the INI file of its folder.
        QProcess sign;
        sign.setWorkingDirectory(app);
        clock.restart();
        sign.start(QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), {"VerifyPDF"});
        ASSERT_TRUE(sign.waitForStarted(10000));
        sign.write(R"({"contentType":"files","files":[")" + file.toUtf8() + R"("]})");
        sign.closeWriteChannel();
        ASSERT_TRUE(sign.waitForFinished(90000));
        expectRefused(QJsonDocument::fromJson(sign.readAllStandardOutput()).object(), c.reason, clock.elapsed());
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        std::printf("  zentrel-sign and its verifying process: peak resident memory %ld KiB at most\n",
                    children.ru_maxrss);
        EXPECT_LT(qint64(children.ru_maxrss) * 1024, addressSpace);
    }

    // Each verifying process the service stopped stayed within its limit.
    const QString log = QString::fromUtf8(TestEnv::readFile(program.data + "/logs/zentrel.log"));
    QRegularExpressionMatchIterator ended =
        QRegularExpression("PDF verification: process \\d+ ended .*peak resident memory (\\d+) KiB").globalMatch(log);
    int stopped = 0;
    for (; ended.hasNext(); ++stopped)
        EXPECT_LT(ended.next().captured(1).toLongLong() * 1024, addressSpace);
    EXPECT_GT(stopped, 0) << log.toStdString();
}

}  // namespace

// What a document may take grows with it: a small one that keeps its process busy is stopped
// after the floor of seconds, not after the time a large one gets; and the answer read back is
// bounded, however many widgets name a signature: the reply lists what its bound holds and counts
// the rest. A real document passes both.
TEST(VerifyPdfProgram, TimeAndAnswerAreBoundedByWhatTheDocumentIs)
{
    const QByteArray limits =
        "[signing]\npdfWorkerSeconds=60\npdfWorkerFloorSeconds=2\npdfWorkerMillisecondsPerMiB=1000\n"
        "pdfWorkerAnswerBytes=65536\n";
    PdfSigners signers;
    const QString folder = TestEnv::makeDir("bounded-by-size");
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString signedPath = folder + "/signed.pdf";
    signers.podofosign(in, signedPath, "alice", "Approval");
    const QByteArray widgets = TestPdf::withWidgetsNamingTheSignature(TestEnv::readFile(signedPath), 2000, "W");

    // Two seconds, and one for every whole MiB it holds (four times as long under the address
    // sanitizer).
#ifdef ZENTREL_SANITIZED_BUILD
    constexpr int slowdown = 4;
#else
    constexpr int slowdown = 1;
#endif
    const QByteArray entries = HostilePdf::manyObjectStreamEntries(1000000);
    const QString entriesSeconds = QString::number(slowdown * (2 + (entries.size() >> 20)));
    const struct {
        const char* what;
        QByteArray pdf;
        int error;
        QString message;  // a pattern of errorMessage
        int entries;      // signatures listed and not listed; -1: not checked
    } cases[] = {
        {"the signed document", TestEnv::readFile(signedPath), 1, "", 1},
        {"an object stream of a million entries", entries, -1,
         "^The document could not be verified within the time limit of " + entriesSeconds + " seconds$", -1},
        {"one signature named by 2000 widgets", widgets, 1, "", 2001},
    };
    RunningProgram program(limits);
    ASSERT_FALSE(program.port().isEmpty()) << program.process.readAll().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::printf("%s: %lld bytes\n", c.what, static_cast<long long>(c.pdf.size()));
        const QJsonObject reply = program.verify(R"({"contentType":"bytes","bytes":[")" + c.pdf.toBase64() + R"("]})");
        EXPECT_EQ(reply.value("error").toInt(), c.error) << QJsonDocument(reply).toJson().toStdString();
        const QString message = reply.value("errorMessage").toString();
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(QRegularExpression(c.message).match(message).hasMatch()) << message.toStdString();
        }
        if (c.entries >= 0) {
            // Within 64 KiB of texts only some of the widgets' entries are listed, each whole.
            const int listed = reply.value("signatures").toArray().size();
            EXPECT_GT(listed, 0);
            EXPECT_EQ(listed + reply.value("signaturesNotListed").toInt(), c.entries);
            EXPECT_EQ(reply.value("certificates").toArray().size(), listed);
            // The reply adds its members' names and the certificates' derived texts to each.
            EXPECT_LT(QJsonDocument(reply).toJson(QJsonDocument::Compact).size(), 4 * 65536);
        }
    }
}

namespace {

// Twenty thousand widgets naming one signature whose reason is 16 KiB: a copy of its texts per
// widget would be over 300 MiB in the answer and in the service. The answer holds them once, the
// reply lists the first widgets (pdfWorkerListedWidgets, 1000 by default) and counts the rest,
// and the service's memory is back where it was within seconds.
TEST(VerifyPdfProgram, WidgetsNamingOneSignatureAreListedUpToTheirCountAndCounted)
{
    constexpr int widgets = 20000;
    constexpr int listed = 1000;
    constexpr qint64 mib = 1024 * 1024;
    const QString reason = QString(16 * 1024, QChar('r'));
    PdfSigners signers;
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString signedPath = signers.folder + "/long-reason.pdf";
    signers.podofosign(in, signedPath, "alice", "Approval", {"-reason", reason});
    const QByteArray pdf = TestPdf::withWidgetsNamingTheSignature(TestEnv::readFile(signedPath), widgets, "W");
    const QByteArray body = R"({"contentType":"bytes","bytes":[")" + pdf.toBase64() + R"("]})";

    RunningProgram program;
    ASSERT_FALSE(program.port().isEmpty()) << program.process.readAll().toStdString();
    const qint64 pid = program.process.processId();
    // A small document first, so that what serving any request sets up is not counted.
    EXPECT_EQ(
        program.verify(R"({"contentType":"files","files":[")" + signedPath.toUtf8() + R"("]})").value("error").toInt(),
        1);
    const qint64 before = TestEnv::residentBytes(pid);
    ASSERT_GT(before, 0);

    const QJsonObject reply = program.verify(body);
    EXPECT_EQ(reply.value("error").toInt(), 1) << reply.value("errorMessage").toString().toStdString();
    const QJsonArray signatures = reply.value("signatures").toArray();
    ASSERT_EQ(signatures.size(), listed);
    EXPECT_EQ(reply.value("signaturesNotListed").toInt(), widgets + 1 - listed);
    EXPECT_EQ(reply.value("certificates").toArray().size(), listed);
    for (int i = 0; i < signatures.size(); ++i) {
        const QJsonObject signature = signatures[i].toObject();
        ASSERT_EQ(signature.value("sigId").toString(), i == 0 ? QString("Approval") : "W" + QString::number(i - 1));
        ASSERT_EQ(signature.value("reason").toString(), reason) << i;
        ASSERT_EQ(signature.value("status").toString(), "111X") << i;
        ASSERT_EQ(signature.value("certificate").toObject().value("subject").toString(), "Alice Signer") << i;
    }

#ifdef ZENTREL_SANITIZED_BUILD
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory in its quarantine";
#endif
    qint64 after = 0;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            after = TestEnv::residentBytes(pid);
            return after > 0 && after <= before + 64 * mib;
        },
        5000))
        << "before " << before / mib << " MiB, after " << after / mib << " MiB";
    std::printf("service resident memory: %lld MiB before, %lld MiB after\n", before / mib, after / mib);
}

}  // namespace
