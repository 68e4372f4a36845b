// The zip extractor over archives that python3's zipfile wrote: which entries it takes, the
// names it writes them under, hostile names, damaged archives and the size limits. zipfile's
// own listing is the oracle for the archive's order.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include "LogCapture.h"
#include "TestEnv.h"
#include "ZipArchives.h"
#include "capture/unzipper.h"

namespace {

using Outcome = unzipper::Outcome;
using ZipArchives::Entry;
using ZipArchives::makeArchive;

// The files below folder, relative to it, sorted.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

struct Case {
    const char* name;
    std::vector<Entry> entries;
    QJsonObject damage;
    unzipper::Limits limits;
    // The files written, by name in the destination folder, in the order returned.
    QStringList files;
    Outcome outcome;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

unzipper::Limits limits(qint64 entries, qint64 entrySize, qint64 total)
{
    unzipper::Limits l;
    l.maxEntries = entries;
    l.maxEntrySize = entrySize;
    l.maxTotalSize = total;
    return l;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"OnlyLowerCasePdfInArchiveOrder",
         {{"a/", ""},
          {"a/doc.pdf", "first"},
          {"readme.txt", "text"},
          {"DOC.PDF", "upper"},
          {"c.Pdf", "mixed"},
          {"b/doc2.pdf", "second"},
          {"notes.pdf.txt", "text"}},
         {},
         {},
         {"2-doc.pdf", "6-doc2.pdf"},
         Outcome::Complete},
        {"SameNameInTwoFoldersKeepsBoth",
         {{"x/doc.pdf", "from x"}, {"y/doc.pdf", "from y"}},
         {},
         {},
         {"1-doc.pdf", "2-doc.pdf"},
         Outcome::Complete},
        {"HostileNamesSkipped",
         {{"../evil.pdf", "1"},
          {"/abs.pdf", "2"},
          {"a/../../b.pdf", "3"},
          {"..\\win.pdf", "4"},
          {"C:\\drive.pdf", "5"},
          {"in/../in.pdf", "6"},
          {"../outside/", ""},
          {"/abs-folder/", ""},
          {"a\\b\\..\\..\\..\\c.pdf", "7"},
          {"fine.pdf", "ok"}},
         {},
         {},
         {"10-fine.pdf"},
         Outcome::Complete},
        {"NoPdf", {{"a.txt", "text"}, {"b.PDF", "upper"}}, {}, {}, {}, Outcome::Complete},
        // minizip opens no archive without entries (nothing but the end record).
        {"EmptyArchive", {}, {}, {}, {}, Outcome::Failed},
        {"TruncatedArchive",
         {{"one.pdf", QByteArray(4000, 'a')}, {"two.pdf", QByteArray(4000, 'b')}},
         {{"truncate", -100}},
         {},
         {},
         Outcome::Failed},
        // The damaged entry's partly written file is removed; what came before stays.
        {"DamagedSecondEntry",
         {{"one.pdf", "intact"}, {"two.pdf", QByteArray(200000, 'x') + QByteArray::number(12345)}},
         {{"flip", "two.pdf"}},
         {},
         {"1-one.pdf"},
         Outcome::Failed},
        {"TooManyEntries",
         {{"1.pdf", "1"}, {"2.pdf", "2"}, {"3.pdf", "3"}, {"4.pdf", "4"}, {"5.pdf", "5"}},
         {},
         limits(4, 0, 0),
         {},
         Outcome::OverLimit},
        {"EntryTooLarge",
         {{"small.pdf", "small"}, {"large.pdf", "", 100001}, {"after.pdf", "after"}},
         {},
         limits(0, 100000, 0),
         {"1-small.pdf"},
         Outcome::OverLimit},
        {"TotalTooLarge",
         {{"1.pdf", "", 1 << 20}, {"2.pdf", "", 1 << 20}, {"3.pdf", "", 1 << 20}},
         {},
         limits(0, 0, (5 << 20) / 2),
         {"1-1.pdf", "2-2.pdf"},
         Outcome::OverLimit},
        {"ExactlyAtTheLimits",
         {{"1.pdf", "", 1000}, {"2.pdf", "", 1000}},
         {},
         limits(2, 1000, 2000),
         {"1-1.pdf", "2-2.pdf"},
         Outcome::Complete},
    };
    return table;
}

class ZipExtractor : public ::testing::TestWithParam<Case> {};

TEST_P(ZipExtractor, ExtractsIntoTheFolderOnly)
{
    const Case& c = GetParam();
    const QString work = TestEnv::makeDir(c.name);
    const QString archive = work + "/archive.zip";
    const QStringList listing = makeArchive(archive, c.entries, c.damage);
    ASSERT_EQ(listing.size(), static_cast<int>(c.entries.size()));
    const QString destination = TestEnv::makeDir(QString(c.name) + "/out");

    const unzipper::Extraction result = unzipper::extract(archive, destination, {"pdf"}, c.limits);

    EXPECT_EQ(result.outcome, c.outcome);
    QStringList expected;
    for (const QString& file : c.files)
        expected << QFileInfo(destination + "/" + file).absoluteFilePath();
    EXPECT_EQ(result.files.join('|').toStdString(), expected.join('|').toStdString());
    // Nothing else was written, here or beside the destination folder.
    EXPECT_EQ(filesBelow(destination).join('|').toStdString(), c.files.join('|').toStdString());
    QStringList everything{"archive.zip", "archive.zip.json"};
    for (const QString& file : c.files)
        everything << "out/" + file;
    everything.sort();
    EXPECT_EQ(filesBelow(work).join('|').toStdString(), everything.join('|').toStdString());

    // Each file holds its entry: the number before the name is the entry's place in
    // zipfile's listing, counted from 1.
    for (const QString& file : c.files) {
        const int number = file.section('-', 0, 0).toInt();
        ASSERT_GE(number, 1);
        ASSERT_LE(number, listing.size());
        const Entry& entry = c.entries[number - 1];
        EXPECT_EQ(listing[number - 1], entry.name);
        const QByteArray content = TestEnv::readFile(destination + "/" + file);
        if (entry.zeros >= 0)
            EXPECT_EQ(content, QByteArray(entry.zeros, '\0')) << file.toStdString();
        else
            EXPECT_EQ(content, entry.text) << file.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipExtractor, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An archive of 2 GiB of zeros behind one small entry (about 2 MB packed), made once per build
// tree: zipfile takes a while to pack it.
QString twoGibArchive()
{
    const QString path = ZENTREL_BINARY_DIR "/tests/capture/two-gib-zeros.zip";
    if (QFileInfo::exists(path))
        return path;
    const QString made = TestEnv::makeDir("two-gib") + "/archive.zip";
    const QStringList listing = makeArchive(made, {{"small.pdf", "small"}, {"zeros.pdf", "", qint64(1) << 31}});
    EXPECT_EQ(listing, (QStringList{"small.pdf", "zeros.pdf"}));
    // Another test process may have made it meanwhile; either copy is the same archive.
    QFile::rename(made, path);
    return QFileInfo::exists(path) ? path : made;
}

TEST(ZipExtractorLimits, TwoGibOfZerosStopsBeforeItIsWritten)
{
    const QString archive = twoGibArchive();
    const QString destination = TestEnv::makeDir("two-gib-out");
    // The default limits (256 MiB a file).
    const unzipper::Extraction result = unzipper::extract(archive, destination, {"pdf"}, unzipper::Limits());
    EXPECT_EQ(result.outcome, Outcome::OverLimit);
    EXPECT_EQ(result.files, QStringList{QFileInfo(destination + "/1-small.pdf").absoluteFilePath()});
    EXPECT_EQ(filesBelow(destination), QStringList{"1-small.pdf"});
}

// The walk's lines on standard output, names escaped to one line each; the skipped hostile
// entry has a log line instead.
TEST(ZipExtractorOutput, PrintsItsProgressLines)
{
    const QString work = TestEnv::makeDir("lines");
    makeArchive(work + "/a.zip",
                {{"a/", ""}, {"a/doc.pdf", "1"}, {"b.txt", "2"}, {"../evil.pdf", "3"}, {"two\nlines.pdf", "4"}});
    LogCapture log;
    testing::internal::CaptureStdout();
    const unzipper::Extraction result = unzipper::extract(work + "/a.zip", TestEnv::makeDir("lines/out"), {"pdf"}, {});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.files.size(), 2);
    EXPECT_EQ(out, "dir:a/\nfile:a/doc.pdf\nfile:two\\nlines.pdf\n");
    const std::vector<std::string> lines = log.lines("unzipper:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "unzipper: entry ../evil.pdf skipped: \"..\" in the name");

    // Not an archive at all: nothing, not even a line.
    testing::internal::CaptureStdout();
    const QString text = TestEnv::writeFile(work + "/not.zip", "just text");
    EXPECT_EQ(unzipper::extractAll(text, TestEnv::makeDir("lines/none"), {"pdf"}), QStringList());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A stop asked while the walk runs ends it before the next entry or chunk: what was written
// whole stays and is listed, the entry being copied goes.
TEST(ZipExtractorStop, EndsTheWalkAtTheNextEntryOrChunk)
{
    const QString work = TestEnv::makeDir("stop");
    makeArchive(work + "/a.zip", {{"1.pdf", "one"}, {"2.pdf", "two"}, {"big.pdf", "", 1 << 20}, {"4.pdf", "four"}});
    // Asked once the second entry's file is open.
    const QString early = TestEnv::makeDir("stop/early");
    const unzipper::Extraction first =
        unzipper::extract(work + "/a.zip", early, {"pdf"}, {}, [&] { return QFileInfo::exists(early + "/2-2.pdf"); });
    EXPECT_EQ(first.outcome, Outcome::Stopped);
    EXPECT_EQ(first.files, QStringList{QFileInfo(early + "/1-1.pdf").absoluteFilePath()});
    EXPECT_EQ(filesBelow(early), QStringList{"1-1.pdf"});

    // Asked again after the big entry's first chunk.
    const QString within = TestEnv::makeDir("stop/within");
    int asked = 0;
    int askedAtBig = -1;
    const unzipper::Extraction second = unzipper::extract(work + "/a.zip", within, {"pdf"}, {}, [&] {
        ++asked;
        if (askedAtBig < 0 && QFileInfo::exists(within + "/3-big.pdf"))
            askedAtBig = asked;
        return askedAtBig >= 0 && asked > askedAtBig;
    });
    EXPECT_EQ(second.outcome, Outcome::Stopped);
    EXPECT_EQ(filesBelow(within), (QStringList{"1-1.pdf", "2-2.pdf"}));
    EXPECT_EQ(second.files.size(), 2);
}

}  // namespace
