/*
 * Exercises the staging of PDF input end to end: naming and creating temporary files in a per-user
 * private folder, sweeping old ones, and turning a path, URL or byte buffer into a local file. The
 * fixture points TMPDIR at a new folder before each test body runs, so the staging calls build
 * their private folder there. Created paths collect in the registry behind tempFileRegistry(),
 * which outlives a single test; deleteTempFiles() works from that list, and tests that count its
 * entries depend on it starting empty. Downloads run against a real HTTP server on the loopback
 * address.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "LogCapture.h"
#include "TestEnv.h"
#include "signing/PdfStaging.h"
#include "signing/TempFiles.h"

namespace {

// Each test gets its own temporary folder (TMPDIR), so the private folder below it is new.
class TempFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The number makes the folder name differ from test to test: tmp-1, tmp-2 and so on.
        // TMPDIR has to be set here, before a test body asks for a name, because the private
        // folder is looked up below it.
        tmp = TestEnv::makeDir(QString("tmp-%1").arg(++counter));
        qputenv("TMPDIR", tmp.toLocal8Bit());
    }
    // Empties the registry as well as the disk, so paths listed by one test don't upset the counts
    // in the next.
    void TearDown() override { deleteTempFiles(); }

    // The path the tests expect, built independently of the code under test. With tmp "/t/tmp-1"
    // and user id 1000 it is "/t/tmp-1/zentrel-1000".
    QString privateFolder() const { return QString("%1/zentrel-%2").arg(tmp).arg(::getuid()); }

    QString tmp;
    // Static because googletest constructs a new fixture object for each test; an ordinary member
    // would start again at 0.
    static int counter;
};
int TempFilesTest::counter = 0;

QByteArray readAll(const std::string& path)
{
    return TestEnv::readFile(QString::fromStdString(path));
}

// Moves the file's modification time ageSeconds into the past, so age rules can be tested without
// waiting. The file must be open for setFileTime, and ReadWrite leaves its content in place. The
// return type is void because the ASSERT macros need that; a failed open ends this helper and
// marks the test as failed, but doesn't stop the caller.
void makeOld(const QString& path, qint64 ageSeconds)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

// python3's http.server on a loopback port of the system's choice, serving folder; stopped by
// its pid.
class HttpServer {
public:
    explicit HttpServer(const QString& folder)
    {
        process.setProgram("python3");
        // Port 0 lets the system pick a free port, so parallel runs don't collide. -u turns off
        // Python's output buffering; without it the line announcing the port could sit in the
        // pipe's buffer while announcedPort waits for it.
        process.setArguments({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
        process.start();
        process.waitForStarted();
        port = TestEnv::announcedPort(process, TestEnv::httpServerAnnouncement);
        // Port 0 stands for a server that gave no usable port. Tests must check ready before they
        // use url().
        ready = port != 0;
    }
    ~HttpServer()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            // A polite stop comes first, with three seconds to comply, then a forced kill. The
            // last wait reaps the process before the QProcess member is destroyed.
            if (!process.waitForFinished(3000))
                process.kill();
            process.waitForFinished(3000);
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    quint16 port = 0;
    bool ready = false;
    QProcess process;
};

}  // namespace

TEST_F(TempFilesTest, NamesInPrivateFolder)
{
    const std::string a = makeTempPdfName();
    const std::string b = makeTempPdfName();
    // The folder is escaped because its path may hold regex characters such as a dot, and the
    // pattern is anchored so that extra text before or after the name fails.
    const QRegularExpression form(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(privateFolder()) +
                                            "/PDFI[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.pdf"));
    for (const std::string& name : {a, b})
        EXPECT_TRUE(form.match(QString::fromStdString(name)).hasMatch()) << name;
    // The last 40 characters are the 36 of the hex groups with their dashes plus ".pdf", so this
    // compares the varying part alone.
    EXPECT_NE(a.substr(a.size() - 40), b.substr(b.size() - 40));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(a)));  // only a name
    const QFileInfo folder(privateFolder());
    EXPECT_TRUE(folder.isDir());
    // Qt reports the current user's rights in separate User flags beside the Owner ones. They are
    // masked out so that the comparison proves that group and others have no rights.
    EXPECT_EQ(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(TempFilesTest, ExistingFolderIsTightenedForeignOneRefused)
{
    QDir().mkpath(privateFolder());
    // Starts from mode 0755; asking for a name must take the read right away from group and
    // others.
    QFile::setPermissions(privateFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    EXPECT_FALSE(makeTempPdfName().empty());
    EXPECT_FALSE(QFileInfo(privateFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup));

    // A link planted under the folder's name is not followed.
    QDir(privateFolder()).removeRecursively();
    const QString elsewhere = TestEnv::makeDir("elsewhere");
    ASSERT_TRUE(QFile::link(elsewhere, privateFolder()));
    EXPECT_EQ(makeTempPdfName(), "");
    EXPECT_EQ(createTempPdf(), "");
    std::string local = "keep";
    // The download callback would report success, so the expected status can only come from the
    // refused folder.
    EXPECT_EQ(stagePdfInput("http://127.0.0.1:1/a.pdf", local,
                            [](const std::string&, std::vector<unsigned char>&) { return true; }),
              PdfTempFileFailed);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(TempFilesTest, CreationNeverReusesAnExistingName)
{
    makeTempPdfName();  // creates the folder
    const std::string taken = privateFolder().toStdString() + "/PDFItaken.pdf";
    TestEnv::writeFile(QString::fromStdString(taken), "someone else's");
    const std::string fresh = privateFolder().toStdString() + "/PDFIfresh.pdf";
    std::vector<std::string> names{taken, taken, fresh};
    std::size_t next = 0;
    // The source offers the taken name twice before the free one, so three calls prove a retry
    // after each clash. The list has no fourth name, so a further call would read past its end.
    const std::string made = createTempPdf([&] { return names[next++]; });
    EXPECT_EQ(made, fresh);
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(readAll(taken), "someone else's");
    EXPECT_EQ(QFileInfo(QString::fromStdString(made)).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);

    // Only files this process made are listed, so cleaning up leaves the other file alone.
    const auto& registry = tempFileRegistry();
    EXPECT_EQ(std::count(registry.begin(), registry.end(), taken), 0);
    EXPECT_EQ(std::count(registry.begin(), registry.end(), fresh), 1);
    deleteTempFiles();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(taken)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(fresh)));

    // A name source that keeps clashing gives up.
    EXPECT_EQ(createTempPdf([&] { return taken; }), "");
}

TEST_F(TempFilesTest, SweepDeletesOnlyOldPdfiFiles)
{
    makeTempPdfName();
    const QString dir = privateFolder();
    // Ages are in seconds. The cases at 601 and 300 put the limit between those two values, and
    // "pdfi-old.PDF" shows that prefix and extension match in any case. The 7000-second files are
    // old enough but fail on prefix or extension.
    const struct {
        QString name;
        qint64 age;
        bool kept;
    } files[] = {
        {"PDFI0123.pdf", 700, false}, {"pdfi-old.PDF", 601, false}, {"PDFIyoung.pdf", 300, true},
        {"other.pdf", 7000, true},    {"PDFI.txt", 7000, true},     {"xPDFI1.pdf", 7000, true},
    };
    for (const auto& f : files) {
        TestEnv::writeFile(dir + "/" + f.name, "x");
        makeOld(dir + "/" + f.name, f.age);
    }
    QDir().mkpath(dir + "/PDFIfolder.pdf");  // folders are not files
    sweepStaleTempFiles();
    for (const auto& f : files)
        EXPECT_EQ(QFile::exists(dir + "/" + f.name), f.kept) << f.name.toStdString();
    EXPECT_TRUE(QFileInfo(dir + "/PDFIfolder.pdf").isDir());
}

TEST_F(TempFilesTest, StageLocalInputs)
{
    const std::string docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    // A status other than PdfStaged must leave the output string untouched, hence the "unchanged"
    // marker, which an empty input keeps too. Relative names resolve against the documents folder,
    // and percent escapes are decoded for file URLs. In the last case 0xC3 opens a two-byte UTF-8
    // sequence but 0x28 can't continue it, so the name is invalid.
    const struct {
        std::string input;
        int status;
        std::string localFile;
    } cases[] = {
        {"", PdfStaged, "unchanged"},
        {"/data/in.pdf", PdfStaged, "/data/in.pdf"},
        {"file:///data/My%20in.pdf", PdfStaged, "/data/My in.pdf"},
        {"in.pdf", PdfStaged, docs + "/in.pdf"},
        {"PDF:JVBERi0xLjQK", PdfNotAFileName, "unchanged"},
        {"pdf:JVBERi0xLjQK", PdfStaged, docs + "/pdf:JVBERi0xLjQK"},                // lower case: a path
        {"/d/" + std::string(509, 'a'), PdfStaged, "/d/" + std::string(509, 'a')},  // 512 characters
        {"/d/" + std::string(510, 'a'), PdfNotAFileName, "unchanged"},
        {"/data/\xc3\x28.pdf", PdfNotAFileName, "unchanged"},
    };
    for (const auto& c : cases) {
        std::string local = "unchanged";
        EXPECT_EQ(stagePdfInput(c.input, local), c.status) << c.input;
        EXPECT_EQ(local, c.localFile) << c.input;
    }
    // Local inputs are used where they lie, so none of the cases may create a temporary file.
    EXPECT_TRUE(tempFileRegistry().empty());
}

TEST_F(TempFilesTest, StageBytes)
{
    const std::vector<unsigned char> bytes{'%', 'P', 'D', 'F', '-', 0, 0xFF, '\n'};
    const std::string path = writeTempPdf(bytes);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absolutePath(), privateFolder());
    // The length is passed explicitly because the data holds a zero byte; read as a C string it
    // would end after "%PDF-".
    EXPECT_EQ(readAll(path), QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
    // An empty buffer still yields a real file of size 0, unlike an empty download, which counts
    // as a failure.
    const std::string second = writeTempPdf({});
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, path);
    EXPECT_EQ(QFileInfo(QString::fromStdString(second)).size(), 0);

    // Cleanup deletes the listed files and keeps entries with an empty path.
    tempFileRegistry().push_back("");
    deleteTempFiles();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(second)));
    EXPECT_EQ(tempFileRegistry(), std::vector<std::string>{""});
    // Cleanup keeps the empty entry, TearDown's included, so it is removed by hand before it can
    // reach another test.
    tempFileRegistry().clear();
}

TEST_F(TempFilesTest, StageHttpUrl)
{
    const QString site = TestEnv::makeDir("site");
    QByteArray pdf = "%PDF-1.4\n";
    // 7 is odd, so the low byte of i * 7 runs through all 256 values before repeating. Zeros and
    // line ends are therefore included, and a text conversion on the way would show up.
    for (int i = 0; i < 20000; ++i)
        pdf += char(i * 7);
    TestEnv::writeFile(site + "/doc.pdf", pdf);
    TestEnv::writeFile(site + "/empty.pdf", "");
    HttpServer server(site);
    ASSERT_TRUE(server.ready);

    std::string local;
    ASSERT_EQ(stagePdfInput(server.url("/doc.pdf"), local), PdfStaged);
    EXPECT_EQ(readAll(local), pdf);
    EXPECT_EQ(QFileInfo(QString::fromStdString(local)).absolutePath(), privateFolder());
    const std::string first = local;

    // The scheme in upper case is a URL too.
    ASSERT_EQ(stagePdfInput("HTTP://127.0.0.1:" + std::to_string(server.port) + "/doc.pdf", local), PdfStaged);
    EXPECT_NE(local, first);
    EXPECT_EQ(readAll(local), pdf);

    // Not found (404) and an empty resource fail; the empty file stays listed until cleanup.
    LogCapture log;
    for (const char* path : {"/missing.pdf", "/empty.pdf"}) {
        // Cleared so that the path from the previous download can't satisfy the check below: a
        // failed download must still hand back the path of its temporary file.
        local.clear();
        EXPECT_EQ(stagePdfInput(server.url(path), local), PdfDownloadFailed) << path;
        ASSERT_FALSE(local.empty());
        EXPECT_EQ(QFileInfo(QString::fromStdString(local)).size(), 0) << path;
    }
    EXPECT_EQ(log.lines("SetFile"), std::vector<std::string>(2, "SetFile - Error while downloading the file"));

    // Two successful downloads and two failed ones, each with its own file.
    EXPECT_EQ(tempFileRegistry().size(), 4u);
    deleteTempFiles();
    EXPECT_TRUE(tempFileRegistry().empty());
    EXPECT_TRUE(QDir(privateFolder()).isEmpty());
}
