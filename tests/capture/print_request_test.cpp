// Print requests in-process with recording plug-ins: the hand-over to the plug-ins in load
// order, the texts that reach the reply, the files each plug-in is given (names, contents,
// the private folder) and that the folder is gone afterwards on every path.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <functional>
#include <map>

#include "TestEnv.h"
#include "ZipArchives.h"
#include "capture/PrintRequest.h"
#include "capture/SignPadController.h"
#include "printplugin/PrintPluginInterface.h"
#include "records/CaptureResult.h"

namespace {

using ZipArchives::Entry;

// What a plug-in was asked to print.
struct Job {
    QString call;  // "printFile" or "printFileTo <printer>"
    QString fileName;
    // Read during the print call itself, because the request's folder is deleted before run()
    // returns and a later read would find nothing.
    QByteArray content;
    bool privateFolder = false;  // the temporary folder above the file is this user's only
};

// A plug-in that records every job and fails for a file whose content begins with "bad", or
// for every file when it is told to, with its texts.
class RecordingPlugin : public PrintPluginInterface {
public:
    // By default it succeeds for any file not beginning with "bad". With failAll and no texts it
    // fails silently, which lets a test tell a failure that adds nothing to the reply from one
    // that does.
    explicit RecordingPlugin(QStringList texts = {}, bool failAll = false) : texts(std::move(texts)), failAll(failAll)
    {
    }
    bool init(QString) override { return true; }
    // Readiness is constant, so the outcome of a test depends only on what print() returns.
    bool canPrint(QStringList*) override { return true; }
    bool printFile(QString file, QStringList* errors) override { return print("printFile", file, errors); }
    bool printFileTo(QString file, QString printer, QStringList* errors) override
    {
        return print("printFileTo " + printer, file, errors);
    }

    std::vector<Job> jobs;
    // Called with each job once it is recorded.
    std::function<void()> whilePrinting;

private:
    // Both interface calls end here, so they record and fail by the same rules and differ only in
    // the call text.
    bool print(const QString& call, const QString& file, QStringList* errors)
    {
        Job job{call, QFileInfo(file).fileName(), TestEnv::readFile(file)};
        // One level above the file's own folder: for <temp>/F/sub/a.pdf this is <temp>/F, the
        // folder whose permissions protect everything below it.
        const QFileInfo folder(QFileInfo(file).dir().absolutePath() + "/..");
        // A single one of these bits makes the folder count as not private: mode 0700 passes, 0750
        // fails on group read and execute.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Both paths are made canonical, so the ".." and symbolic links in the temporary path do
        // not spoil the prefix comparison. The trailing slash demands a folder strictly inside the
        // temporary one; a file lying directly in a folder of the temporary folder would resolve
        // to the temporary folder itself and fail.
        job.privateFolder = folder.isDir() && !(folder.permissions() & others) &&
                            folder.canonicalFilePath().startsWith(QDir(QDir::tempPath()).canonicalPath() + "/");
        // Recorded before the callback and before the verdict, so failed jobs count too and the
        // callback sees a jobs.size() that includes the current file.
        jobs.push_back(job);
        if (whilePrinting)
            whilePrinting();
        // A failure decided by content lets one plug-in refuse one file of an archive and print
        // the next.
        if (failAll || job.content.startsWith("bad")) {
            *errors << texts;
            return false;
        }
        return true;
    }

    QStringList texts;
    bool failAll;
};

// Gives each test an empty temporary folder of its own through TMPDIR, which QDir::tempPath()
// reads. Whatever a request leaves there can then be found by listing it, provided the test puts
// its own files elsewhere.
class Printing : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp = TestEnv::makeDir("tmp");
        qputenv("TMPDIR", QFile::encodeName(temp));
    }
    // Runs after every test, also when an ASSERT ended it early, so clean-up is checked on the
    // failing paths as well.
    void TearDown() override
    {
        // Nothing of any request stays behind.
        EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        qunsetenv("TMPDIR");
    }
    QString temp;
};

// Each row runs twice, through printPdf with and without a printer, and both must ask the same
// plug-ins and give the same result.
TEST_F(Printing, PluginsInLoadOrderFirstSuccessWins)
{
    RecordingPlugin failing({"cannot initialize Adobe", "second text"}, true);
    RecordingPlugin silent({}, true);
    RecordingPlugin printing;
    RecordingPlugin unused;
    // Identifies a plug-in by address, so a plug-in listed twice in a row of the table carries the
    // same name both times.
    const auto nameOf = [&](const PrintPluginInterface* p) -> QString {
        return p == &failing ? "failing" : p == &silent ? "silent" : p == &printing ? "printing" : "unused";
    };
    const struct {
        const char* name;
        std::vector<RecordingPlugin*> plugins;
        bool printed;
        int error;
        // Texts are appended, each ended by a newline, to what was there. The case with no
        // plug-ins differs: its message replaces "earlier\n".
        std::string message;  // the result held "earlier\n" before
        QStringList asked;    // the plug-ins asked, in order
    } cases[] = {
        {"none loaded", {}, false, -7, "No working printing plugins.", {}},
        {"a failure's texts stay beside the success",
         {&failing, &printing, &unused},
         true,
         1,
         "earlier\ncannot initialize Adobe\nsecond text\n",
         {"failing", "printing"}},
        {"a failure without texts adds nothing", {&silent}, false, -7, "earlier\n", {"silent"}},
        {"every plug-in failed",
         {&failing, &silent, &failing},
         false,
         -7,
         "earlier\ncannot initialize Adobe\nsecond text\ncannot initialize Adobe\nsecond text\n",
         {"failing", "silent", "failing"}},
        {"the first prints", {&printing, &failing}, true, 1, "earlier\n", {"printing"}},
    };
    const QString file = TestEnv::writeFile(TestEnv::makeDir("doc") + "/a.pdf", "%PDF");
    for (const auto& c : cases) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", printFileTo" : ", printFile"));
            QStringList asked;
            // The four plug-ins outlive the cases, so jobs of the previous run would otherwise be
            // counted in this one.
            for (RecordingPlugin* p : {&failing, &silent, &printing, &unused})
                p->jobs.clear();
            const PrintRequest request(QList<PrintPluginInterface*>(c.plugins.begin(), c.plugins.end()));
            CaptureResult result;
            // Text already in the result shows whether printPdf appends to the message or
            // overwrites it.
            result.errorMessage = "earlier\n";
            const bool printed = named ? request.printPdf(file, "Lab", result) : request.printPdf(file, result);
            EXPECT_EQ(printed, c.printed);
            EXPECT_EQ(result.error, c.error);
            EXPECT_EQ(result.errorMessage, c.message);
            // Each plug-in records its own jobs; their sum in order of the list is what was asked.
            std::map<QString, size_t> seen;
            for (RecordingPlugin* p : c.plugins) {
                const QString name = nameOf(p);
                // For {failing, silent, failing}, failing holds two jobs: its first turn sees 0 <
                // 2, its second 1 < 2, so it is listed twice. A plug-in never reached has 0 < 0
                // and is left out.
                if (seen[name] < p->jobs.size()) {
                    EXPECT_EQ(p->jobs[seen[name]].call, named ? "printFileTo Lab" : "printFile");
                    asked << name;
                    ++seen[name];
                }
            }
            EXPECT_EQ(asked, c.asked);
            EXPECT_TRUE(unused.jobs.empty());
        }
    }
}

QByteArray base64(const QByteArray& data)
{
    return data.toBase64();
}

QByteArray zipOf(const std::vector<Entry>& entries, const QJsonObject& damage = {})
{
    const QString path = TestEnv::makeDir("zip") + "/request.zip";
    ZipArchives::makeArchive(path, entries, damage);
    return TestEnv::readFile(path);
}

struct RunCase {
    const char* name;
    QJsonObject body;
    int error;
    std::string message;
    std::vector<Job> jobs;  // privateFolder is expected of every job
};

// The printer key is present even when empty; the "default printer" case relies on an empty name
// leading to printFile, not printFileTo.
QJsonObject pdfBody(const QByteArray& content, const QString& name, const QString& printer = {})
{
    return {{"pdfDocument", QString::fromLatin1(base64(content))}, {"pdfDocumentName", name}, {"printerName", printer}};
}

// Leaves the printer key out altogether, the other way to ask for the default printer;
// withPrinter() adds it.
QJsonObject zipBody(const QByteArray& archive, const QString& type = "zip")
{
    return {{"pdfDocument", QString::fromLatin1(base64(archive))}, {"pdfDocumentName", "docs.zip"}, {"fileType", type}};
}

// Takes the body by value, so the caller's object stays as it was.
QJsonObject withPrinter(QJsonObject body, const QString& printer)
{
    body.insert("printerName", printer);
    return body;
}

// Each row sends one JSON body through run() and compares the reply with the exact files the
// plug-in received: call, name and bytes.
TEST_F(Printing, RequestsToThePlugins)
{
    // Two entries that share a file name, so unpacking them into one folder without the number
    // prefix would make them collide.
    const QByteArray twoDocs = zipOf({{"x/doc.pdf", "%PDF x"}, {"y/doc.pdf", "%PDF y"}});
    // Archive files get a prefix counted from 1 (1-doc.pdf, 2-doc.pdf), while a single document
    // keeps the last part of its name, or document.pdf if none is left. With several files the
    // error code follows the last one: bad then good gives 1, good then bad gives -7, and
    // "refused\n" stays in the message either way. Cutting the archive to 40 bytes loses the
    // directory a zip file keeps at its end.
    const RunCase cases[] = {
        {"unknown key", {{"printer", "Lab"}}, -7, "Can't parse input parameters", {}},
        {"no document", {{"pdfDocumentName", "a.pdf"}}, -7, "The document to print is empty.", {}},
        {"default printer", pdfBody("%PDF one", "one.pdf"), 1, "", {{"printFile", "one.pdf", "%PDF one"}}},
        {"named printer", pdfBody("%PDF one", "one.pdf", "Lab"), 1, "", {{"printFileTo Lab", "one.pdf", "%PDF one"}}},
        {"a path as name", pdfBody("%PDF", "../../../etc/x.pdf"), 1, "", {{"printFile", "x.pdf", "%PDF"}}},
        {"a Windows path as name", pdfBody("%PDF", "C:\\Users\\me\\y.pdf"), 1, "", {{"printFile", "y.pdf", "%PDF"}}},
        {"no name", pdfBody("%PDF", ""), 1, "", {{"printFile", "document.pdf", "%PDF"}}},
        {"dot dot", pdfBody("%PDF", ".."), 1, "", {{"printFile", "document.pdf", "%PDF"}}},
        {"a folder as name", pdfBody("%PDF", "docs/"), 1, "", {{"printFile", "document.pdf", "%PDF"}}},
        {"zip: only the lower-case pdf",
         zipBody(zipOf({{"a.pdf", "%PDF a"}, {"b.PDF", "%PDF b"}, {"c.txt", "text"}})),
         1,
         "",
         {{"printFile", "1-a.pdf", "%PDF a"}}},
        {"zip: same names in two folders",
         zipBody(twoDocs),
         1,
         "",
         {{"printFile", "1-doc.pdf", "%PDF x"}, {"printFile", "2-doc.pdf", "%PDF y"}}},
        {"zip to a named printer",
         withPrinter(zipBody(twoDocs), "Lab"),
         1,
         "",
         {{"printFileTo Lab", "1-doc.pdf", "%PDF x"}, {"printFileTo Lab", "2-doc.pdf", "%PDF y"}}},
        {"fileType ZIP is a document", zipBody(twoDocs, "ZIP"), 1, "", {{"printFile", "docs.zip", twoDocs}}},
        {"zip without a PDF",
         zipBody(zipOf({{"a.txt", "text"}})),
         -7,
         "The zip archive holds no PDF file to print.",
         {}},
        {"truncated zip", zipBody(twoDocs.left(40)), -7, "The zip archive could not be read; nothing was printed.", {}},
        {"zip over the limit",
         zipBody(zipOf({{"a.pdf", "", 3000}})),
         -7,
         "The zip archive is larger than allowed for printing; nothing was printed.",
         {}},
        {"the last file fails",
         zipBody(zipOf({{"1.pdf", "%PDF good"}, {"2.pdf", "bad one"}})),
         -7,
         "refused\n",
         {{"printFile", "1-1.pdf", "%PDF good"}, {"printFile", "2-2.pdf", "bad one"}}},
        {"the last file prints",
         zipBody(zipOf({{"1.pdf", "bad one"}, {"2.pdf", "%PDF good"}})),
         1,
         "refused\n",
         {{"printFile", "1-1.pdf", "bad one"}, {"printFile", "2-2.pdf", "%PDF good"}}},
    };
    // The limit is lowered to 2000 so that the entry of 3000 exceeds it without a big archive; the
    // entries of the other rows stay far below.
    unzipper::Limits limits;
    limits.maxEntrySize = 2000;
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new plug-in for each row, so its job list starts empty and can be compared index by
        // index.
        RecordingPlugin plugin({"refused"});
        const PrintRequest request({&plugin}, limits);
        CaptureResult result;
        request.run(c.body, result);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.errorMessage, c.message);
        // Must stop the test on a mismatch, since the loop below indexes both lists up to the
        // expected size.
        ASSERT_EQ(plugin.jobs.size(), c.jobs.size());
        for (size_t i = 0; i < c.jobs.size(); ++i) {
            EXPECT_EQ(plugin.jobs[i].call, c.jobs[i].call);
            EXPECT_EQ(plugin.jobs[i].fileName, c.jobs[i].fileName);
            EXPECT_EQ(plugin.jobs[i].content, c.jobs[i].content);
            EXPECT_TRUE(plugin.jobs[i].privateFolder);
        }
        // Checked here as well as in TearDown, so that a leftover is reported under the name of
        // the row that caused it.
        EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(Printing, NothingPrintedWhereNothingCanBeWritten)
{
    RecordingPlugin plugin;
    const PrintRequest request({&plugin});
    CaptureResult result;
    // The name has 304 characters, above the 255 bytes that common Linux file systems allow, so
    // the folder can be made but the file in it cannot.
    request.run(pdfBody("%PDF", QString(300, 'n') + ".pdf"), result);
    EXPECT_EQ(result.error, -7);
    EXPECT_EQ(result.errorMessage, "Could not write the document to print.");

    // With a TMPDIR that does not exist, the request already fails at creating its folder, one
    // step earlier than above.
    qputenv("TMPDIR", QFile::encodeName(temp + "/missing"));
    // A fresh result keeps the first request's error and message from being taken for the
    // second's.
    result = CaptureResult();
    request.run(pdfBody("%PDF", "a.pdf"), result);
    EXPECT_EQ(result.error, -7);
    EXPECT_EQ(result.errorMessage, "Could not create a temporary folder for printing.");
    EXPECT_TRUE(plugin.jobs.empty());
}

// What the controller answers: the print's outcome in the capture service's reply, with the
// plug-ins handed over at start-up.
TEST_F(Printing, AnswersWithTheCaptureReply)
{
    RecordingPlugin plugin;
    PrintRequest::setPrintingPlugins({&plugin});
    // Builds a new PrintRequest on each call without naming plug-ins, so it works with the list
    // last given to setPrintingPlugins().
    const auto answer = [](const QJsonObject& body) {
        CaptureResult result;
        PrintRequest().run(body, result);
        QJsonObject reply;
        SignPadController::writeResultJson(result, reply);
        return reply;
    };
    QJsonObject json = answer(pdfBody("%PDF", "a.pdf"));
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. A print reply
    // carries the signature keys too, though nothing was signed.
    EXPECT_EQ(json.keys(), (QStringList{"device_info", "error", "errorMessage", "signature", "signatures"}));
    EXPECT_EQ(json.value("error").toInt(), 1);
    EXPECT_EQ(json.value("errorMessage").toString(), "");
    EXPECT_EQ(json.value("signature").toObject().value("biometrical_data").toObject().value("data").toString(), "");
    ASSERT_EQ(plugin.jobs.size(), 1u);
    EXPECT_EQ(plugin.jobs[0].call, "printFile");

    // Besides testing the empty list, this drops the pointer to the local plug-in, which would
    // otherwise dangle in the shared list once the test returns.
    PrintRequest::setPrintingPlugins({});
    json = answer(pdfBody("%PDF", "a.pdf"));
    EXPECT_EQ(json.value("errorMessage").toString(), "No working printing plugins.");
}

// The program quits while a print of many files runs: the loop ends before the next file or
// the next plug-in (a plug-in's print of one file runs to its end), the page hears that it was
// stopped and how far it got, and the folder goes with what was unpacked.
TEST_F(Printing, AStopEndsThePrintBeforeTheNextFileOrPlugin)
{
    constexpr int count = 10;
    std::vector<Entry> entries;
    for (int i = 1; i <= count; ++i)
        entries.push_back({QString("%1.pdf").arg(i), "%PDF " + QByteArray::number(i)});
    const QJsonObject body = zipBody(zipOf(entries));
    // In "between plug-ins", file 1 is refused by the first plug-in and printed by the second.
    // File 2 is refused while the quit arrives, so the second is not asked again: two "refused"
    // texts, jobs 2 and 1, and 1 of 10 printed. In "between files", the third job still finishes
    // and counts, giving 3 of 10.
    const struct {
        const char* name;
        bool failingFirst;  // a plug-in that fails every file comes before the printing one
        int quitAtJob;      // the job of the first plug-in during which the program quits; 0: before
        size_t firstJobs;
        size_t printingJobs;
        std::string message;
    } cases[] = {
        {"between files", false, 3, 3, 0,
         "Printing was stopped because the program is quitting; 3 of 10 documents were printed."},
        {"between plug-ins", true, 2, 2, 1,
         "refused\nrefused\nPrinting was stopped because the program is quitting; 1 of 10 documents were printed."},
        {"before the folder is made", false, 0, 0, 0,
         "Printing was stopped because the program is quitting; nothing was printed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Already true when quitAtJob is 0, so the request finds the program quitting before it
        // has done anything.
        std::atomic<bool> quitting{c.quitAtJob == 0};
        RecordingPlugin first({"refused"}, c.failingFirst);
        RecordingPlugin printing;
        // Runs inside the plug-in's print call, after the job was recorded, so the count starts at
        // 1 and the quit falls in the middle of that file.
        first.whilePrinting = [&] {
            if (int(first.jobs.size()) == c.quitAtJob)
                quitting = true;
        };
        QList<PrintPluginInterface*> plugins{&first};
        if (c.failingFirst)
            plugins.append(&printing);
        // The third argument is the question the print asks between steps; the flag is never
        // cleared within a case, so a stop once seen holds.
        const PrintRequest request(plugins, unzipper::Limits(), [&] { return quitting.load(); });
        CaptureResult result;
        request.run(body, result);
        // A stopped print is reported as an error even when some documents were printed; the
        // message alone tells how many.
        EXPECT_EQ(result.error, -7);
        EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_EQ(first.jobs.size(), c.firstJobs);
        EXPECT_EQ(printing.jobs.size(), c.printingJobs);
        EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

}  // namespace
