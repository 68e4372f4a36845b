// "/printPDF" and "/printPDFTo" end to end: the real program with the Tessarin plug-in in its
// plug-ins folder, the stand-in PDF reader as the reader's App Path and fake lp/lpstat putting
// the jobs into a spool folder; curl over HTTPS as a web page would send the requests.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <csignal>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "ZipArchives.h"
#include "shared/QtLocalPeer.h"

namespace {

const QString fixtures = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/fixtures/print");

// The program in a folder of its own with a plug-ins folder beside it (Tessarin in it when
// withPlugin), sharing this test's HOME, spool and temporary folder.
struct PrintingProgram : ZentrelUnderTest {
    PrintingProgram(const QString& name, bool withPlugin, const QString& extraIni = {})
        : ZentrelUnderTest(name, "[adobeprintplugin]\nDDEServerName=AcroViewR17\n" + extraIni, {},
                           [withPlugin](const QString& folder) {
                               QDir(folder).mkdir("plugins");
                               if (withPlugin) {
                                   EXPECT_TRUE(QFile::copy(ZENTREL_BINARY_DIR "/src/host/plugins/libTessarin.so",
                                                           folder + "/plugins/libTessarin.so"));
                               }
                           })
    {
    }

    // curl's arguments that post the file's text to path over HTTPS, checked against the
    // program's own root certificate.
    QStringList postArguments(const QString& path, const QString& bodyFile) const
    {
        const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/TORVEX/Zentrel";
        const QString p = QString::number(port);
        return {"-sS",
                "--max-time",
                "120",
                "--cacert",
                data + "/VarnookRoot.crt",
                "--resolve",
                "localhost:" + p + ":127.0.0.1",
                "--data-binary",
                "@" + bodyFile,
                "https://localhost:" + p + path};
    }

    // Posts the file's text to path; the JSON reply.
    QJsonObject post(const QString& path, const QString& bodyFile)
    {
        QByteArray out, err;
        const int rc = TestEnv::run("curl", postArguments(path, bodyFile), &out, 150000, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return QJsonDocument::fromJson(out).object();
    }
};

QString bodyFile(const QJsonObject& body)
{
    return TestEnv::writeFile(TestEnv::makeDir("body") + "/body.json", QJsonDocument(body).toJson());
}

// A "/printPDF" body whose document is a zip archive of count small PDFs: a print that takes
// the reader a while for each.
QString manyDocumentsBody(int count)
{
    std::vector<ZipArchives::Entry> entries;
    for (int i = 1; i <= count; ++i)
        entries.push_back({QString("doc%1.pdf").arg(i), "%PDF-1.4\n%%EOF\n"});
    const QString folder = TestEnv::makeDir("many");
    ZipArchives::makeArchive(folder + "/many.zip", entries);
    const QJsonObject body{{"pdfDocument", QString::fromLatin1(TestEnv::readFile(folder + "/many.zip").toBase64())},
                           {"pdfDocumentName", "many.zip"},
                           {"fileType", "zip"}};
    return TestEnv::writeFile(folder + "/body.json", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// cmp's verdict on two files.
bool sameBytes(const QString& a, const QString& b)
{
    return TestEnv::run("cmp", {"-s", a, b}) == 0;
}

class PrintProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        spool = TestEnv::makeDir("spool");
        TestEnv::writeFile(spool + "/printers", "Office\nLab\n");
        TestEnv::writeFile(spool + "/default", "Office\n");
        qputenv("ZENTREL_FAKE_SPOOL", QFile::encodeName(spool));
        qputenv("PATH", QFile::encodeName(fixtures + "/bin:") + qgetenv("PATH"));
        temp = TestEnv::makeDir("program-tmp");
        qputenv("TMPDIR", QFile::encodeName(temp));

        // The stand-in as the installed Reader, its switches in the file beside it.
        const QString readers = TestEnv::makeDir("readers");
        reader = readers + "/AcroRd32";
        ASSERT_TRUE(QFile::link(ZENTREL_BINARY_DIR "/tools/reader-standin", reader));
        setReaderSwitches("");
        QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, "TORVEX", "zentrel");
        machine.setValue("AppPaths/AcroRd32.exe", reader);
        machine.sync();
    }
    void TearDown() override { qunsetenv("TMPDIR"); }

    void setReaderSwitches(const QByteArray& switches)
    {
        TestEnv::writeFile(reader + ".ini", "[General]\n" + switches + "journal=" + reader.toUtf8() + ".journal\n");
    }
    QStringList jobs() const { return QDir(spool + "/jobs").entryList(QDir::Files, QDir::Name); }
    // What requests left in the temporary folder.
    QStringList leftovers() const { return QDir(temp).entryList({"zentrel-print-*"}, QDir::AllEntries | QDir::Hidden); }

    QString spool, temp, reader;
};

TEST_F(PrintProgram, PrintsDocumentsAndArchivesThroughTheReader)
{
    // The server side of a remote session: print requests are still printed here.
    PrintingProgram program("app", true, "[common]\nvarnook_mode=server\n");

    const QByteArray one = TestEnv::readFile(fixtures + "/one.pdf");
    const QJsonObject document{{"pdfDocument", QString::fromLatin1(one.toBase64())},
                               {"pdfDocumentName", "../../one.pdf"}};
    QJsonObject reply = program.post("/printPDF", bodyFile(document));
    EXPECT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "");
    ASSERT_EQ(jobs(), QStringList{"1-Office.pdf"});
    EXPECT_TRUE(sameBytes(spool + "/jobs/1-Office.pdf", fixtures + "/one.pdf"));

    QJsonObject toLab = document;
    toLab.insert("printerName", "Lab");
    reply = program.post("/printPDFTo", bodyFile(toLab));
    EXPECT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
    ASSERT_EQ(jobs(), (QStringList{"1-Office.pdf", "2-Lab.pdf"}));
    EXPECT_TRUE(sameBytes(spool + "/jobs/2-Lab.pdf", fixtures + "/one.pdf"));

    // "/printPDFTo" without a printer prints on the default one. The archive's two PDFs, both
    // named report.pdf, print in archive order; its text file and ".PDF" entry do not.
    reply = program.post("/printPDFTo", fixtures + "/zip-request.json");
    EXPECT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
    ASSERT_EQ(jobs(), (QStringList{"1-Office.pdf", "2-Lab.pdf", "3-Office.pdf", "4-Office.pdf"}));
    EXPECT_TRUE(sameBytes(spool + "/jobs/3-Office.pdf", fixtures + "/one.pdf"));
    EXPECT_TRUE(sameBytes(spool + "/jobs/4-Office.pdf", fixtures + "/two.pdf"));

    // A reader that refuses the command: its texts come back, nothing is printed.
    setReaderSwitches("refuse=true\n");
    reply = program.post("/printPDF", bodyFile(document));
    EXPECT_EQ(reply.value("error").toInt(), -7);
    const QString message = reply.value("errorMessage").toString();
    EXPECT_TRUE(message.contains("ADOBE READER: DdeClientTransaction failed. error = 16393\n"))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith("\n")) << message.toStdString();
    EXPECT_EQ(jobs().size(), 4);

    // A body the reader of print requests refuses.
    reply = program.post("/printPDF", bodyFile({{"printer", "Lab"}}));
    EXPECT_EQ(reply.value("error").toInt(), -7);
    EXPECT_EQ(reply.value("errorMessage").toString(), "Can't parse input parameters");

    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(PrintProgram, WithoutPlugins)
{
    PrintingProgram program("bare", false);
    const QJsonObject reply = program.post("/printPDF", fixtures + "/zip-request.json");
    EXPECT_EQ(reply.value("error").toInt(), -7);
    EXPECT_EQ(reply.value("errorMessage").toString(), "No working printing plugins.");
    EXPECT_EQ(jobs(), QStringList());
    EXPECT_EQ(leftovers(), QStringList());
}

// A print of many documents when the program is asked to end (a logout or the service
// manager's stop: SIGTERM; the update program: "Quit"): the print ends at the next document,
// the page hears that it was stopped, the program ends well within the time the shutdown grants
// a request, and the request's temporary folder is gone.
TEST_F(PrintProgram, AStopEndsAPrintOfManyDocuments)
{
    constexpr int documents = 200;
    // A print that ran on would hold the shutdown for its grace (10 s) and more.
    constexpr qint64 stopLimitMs = 8000;
    const QString body = manyDocumentsBody(documents);
    for (const char* ask : {"SIGTERM", "Quit"}) {
        SCOPED_TRACE(ask);
        PrintingProgram program(QString("stop-") + ask, true);
        const int jobsBefore = jobs().size();
        QProcess curl;
        curl.start("curl", program.postArguments("/printPDF", body));
        ASSERT_TRUE(curl.waitForStarted(10000));
        ASSERT_TRUE(TestEnv::waitFor([&] { return jobs().size() > jobsBefore; }, 60000))
            << program.log().right(3000).toStdString();
        EXPECT_EQ(leftovers().size(), 1);

        QElapsedTimer timer;
        timer.start();
        if (QByteArray(ask) == "Quit") {
            QtLocalPeer peer(nullptr, QStringLiteral("zentrel"), false, 0);
            EXPECT_TRUE(peer.sendMessage(QStringLiteral("Quit"), 5000));
        } else {
            ASSERT_EQ(::kill(pid_t(program.process.processId()), SIGTERM), 0);
        }
        ASSERT_TRUE(TestEnv::processEnded(curl, 30000));
        const QByteArray out = curl.readAllStandardOutput();
        const QJsonObject reply = QJsonDocument::fromJson(out).object();
        EXPECT_EQ(reply.value("error").toInt(), -7) << out.toStdString() << curl.readAllStandardError().toStdString();
        const QString message = reply.value("errorMessage").toString();
        EXPECT_TRUE(message.startsWith("Printing was stopped because the program is quitting; "))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(QString(" of %1 documents were printed.").arg(documents)))
            << message.toStdString();

        ASSERT_TRUE(TestEnv::waitFor([&] { return program.process.state() == QProcess::NotRunning; }, 30000))
            << program.log().right(3000).toStdString();
        EXPECT_LT(timer.elapsed(), stopLimitMs) << program.log().right(3000).toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0);
        EXPECT_TRUE(program.log().endsWith("Logging is stopped!\n")) << program.log().right(1500).toStdString();
        EXPECT_EQ(leftovers(), QStringList());
        EXPECT_LT(jobs().size() - jobsBefore, documents);
    }
}

// A run killed while it prints (SIGKILL, a crash) leaves its temporary folder behind; the next
// start removes it before it serves, and leaves alone what is not a print folder it made.
TEST_F(PrintProgram, TheNextStartRemovesTheFolderAKilledRunLeft)
{
    const QString notOurs = "zentrel-print-kept00";
    TestEnv::writeFile(temp + "/" + notOurs + "/unpacked/1-a.pdf", "%PDF");
    const QString body = manyDocumentsBody(50);
    {
        PrintingProgram killed("killed", true);
        QProcess curl;
        curl.start("curl", killed.postArguments("/printPDF", body));
        ASSERT_TRUE(curl.waitForStarted(10000));
        ASSERT_TRUE(TestEnv::waitFor([&] { return !jobs().isEmpty(); }, 60000))
            << killed.log().right(3000).toStdString();
        ASSERT_EQ(::kill(pid_t(killed.process.processId()), SIGKILL), 0);
        ASSERT_TRUE(TestEnv::processEnded(killed.process, 30000));
        ASSERT_TRUE(TestEnv::processEnded(curl, 30000));
    }
    const QStringList left = leftovers();
    ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
    const QString killedFolder = left.value(left.indexOf(notOurs) == 0 ? 1 : 0);
    EXPECT_FALSE(QDir(temp + "/" + killedFolder + "/unpacked").isEmpty());

    PrintingProgram next("next", true);
    EXPECT_EQ(leftovers(), QStringList{notOurs});
    EXPECT_TRUE(next.log().contains("left behind by a run that ended")) << next.log().toStdString();
    EXPECT_TRUE(QFileInfo::exists(temp + "/" + notOurs + "/unpacked/1-a.pdf"));
}

}  // namespace
