// "/printPDF" and "/printPDFTo" end to end: the real program with the Tessarin plug-in in its
// plug-ins folder, the stand-in PDF reader as the reader's App Path and fake lp/lpstat putting
// the jobs into a spool folder; curl over HTTPS as a web page would send the requests.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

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

    // Posts the file's text to path with curl over HTTPS, checked against the program's own
    // root certificate; the JSON reply.
    QJsonObject post(const QString& path, const QString& bodyFile)
    {
        const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/TORVEX/Zentrel";
        const QString p = QString::number(port);
        QByteArray out, err;
        const int rc = TestEnv::run(
            "curl",
            {"-sS", "--max-time", "120", "--cacert", data + "/VarnookRoot.crt", "--resolve",
             "localhost:" + p + ":127.0.0.1", "--data-binary", "@" + bodyFile, "https://localhost:" + p + path},
            &out, 150000, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return QJsonDocument::fromJson(out).object();
    }
};

QString bodyFile(const QJsonObject& body)
{
    return TestEnv::writeFile(TestEnv::makeDir("body") + "/body.json", QJsonDocument(body).toJson());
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

}  // namespace
