/*
 * Exercises the file helpers against a real folder tree made by TestEnv. Paths arrive as UTF-8
 * text, and copyFile takes file URLs for its destination, following the rules that
 * resolveLocalPath shows in the first test. Missing files are reported through return values such
 * as false, -1, a null pointer or an empty list, while malformed UTF-8 throws.
 */
#include <gtest/gtest.h>
#include <utf8.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <stdexcept>

#include "TestEnv.h"
#include "base/TextConversions.h"
#include "signing/FileSystem.h"

namespace {

std::string documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

// The order of a directory listing is not relied on. Strings compare by unsigned byte, so
// ".hidden" (0x2E) comes before "a.pdf" (0x61) and the name starting with 0xC5 comes last;
// expected lists must be written in that order.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(FileSystem, ResolveLocalPath)
{
    const std::string docs = documents();
    // Web and FTP addresses give an empty path, whatever the case of the scheme. A single leading
    // slash or backslash still counts as a bare name, so "/out.pdf" lands in Documents while
    // "/tmp/out.pdf" stays as it is. Escapes are decoded bytewise: %c5%be becomes the two bytes of
    // one UTF-8 character.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"https://example.invalid/a.pdf", ""},
        {"HTTP://x/a.pdf", ""},
        {"ftp://x/a.pdf", ""},
        {"tftp://x/a.pdf", ""},
        {"FILE:///tmp/a%41.pdf", "/tmp/aA.pdf"},  // keeps its leading "/"
        {"file:///tmp/My%20Files/a.pdf", "/tmp/My Files/a.pdf"},
        {"file:///tmp/a%2", "/tmp/a2"},  // an undecodable "%" is dropped
        {"file:///tmp/a%zz.pdf", "/tmp/azz.pdf"},
        {"file:///tmp/%c5%be.pdf", "/tmp/\xc5\xbe.pdf"},
        {"/tmp/out.pdf", "/tmp/out.pdf"},
        {"sub/out.pdf", "sub/out.pdf"},  // relative paths stay
        {"out.pdf", docs + "/out.pdf"},  // a bare name goes to Documents
        {"/out.pdf", docs + "/out.pdf"},
        {"\\out.pdf", docs + "/out.pdf"},
        {"file://out.pdf", docs + "/out.pdf"},
    };
    for (const auto& c : cases) {
        std::string path = c.in;
        resolveLocalPath(path);
        EXPECT_EQ(path, c.out) << c.in;
    }
    EXPECT_TRUE(QFileInfo(QString::fromStdString(docs)).isDir());

    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The second path is plain
    // ASCII until its escapes are decoded, so the result of decoding has to be checked too.
    for (const std::string& bad : {std::string("/tmp/\xc3\x28.pdf"), std::string("file:///tmp/%c3%28.pdf")}) {
        std::string path = bad;
        EXPECT_THROW(resolveLocalPath(path), std::range_error) << bad;
    }
}

TEST(FileSystem, FilesAndFolders)
{
    const std::string root = TestEnv::makeDir("fs").toStdString();
    TestEnv::writeFile(QString::fromStdString(root + "/a.pdf"), "12345");
    TestEnv::writeFile(QString::fromStdString(root + "/.hidden"), "x");
    TestEnv::writeFile(QString::fromStdString(root + "/\xc5\xbe.txt"), "");
    QDir().mkpath(QString::fromStdString(root + "/folder.d"));

    EXPECT_TRUE(fileExists(root + "/a.pdf"));
    EXPECT_TRUE(fileExists(root + "/folder.d/"));
    EXPECT_FALSE(fileExists(root + "/missing"));
    EXPECT_TRUE(isDirectory(root + "/folder.d"));
    EXPECT_FALSE(isDirectory(root + "/a.pdf"));
    EXPECT_EQ(fileSize(root + "/a.pdf"), 5);
    // -1 keeps a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(fileSize(root + "/missing"), -1);
    EXPECT_EQ(fileModificationTime(root + "/missing"), -1);
    EXPECT_NEAR(double(fileModificationTime(root + "/a.pdf")), double(QDateTime::currentSecsSinceEpoch()), 60.0);
    // The byte 0xFF cannot occur in UTF-8. The exception type here is utf8::exception, not the
    // std::range_error expected from resolveLocalPath.
    EXPECT_THROW(fileExists(root + "/\xff"), utf8::exception);

    const std::vector<std::string> names{".hidden", "a.pdf", "\xc5\xbe.txt"};
    // Blanks and tabs around the folder path are ignored, hidden files are listed, and the
    // subfolder folder.d is left out.
    EXPECT_EQ(sorted(listFiles(" " + root + "/\t", false)), names);
    std::vector<std::string> full;
    for (const auto& n : names)
        full.push_back(root + "/" + n);
    EXPECT_EQ(sorted(listFiles(root, true)), full);
    EXPECT_TRUE(listFiles(root + "/missing", false).empty());

    EXPECT_TRUE(makeDirectories(root + "/x/y/z"));
    EXPECT_TRUE(isDirectory(root + "/x/y/z"));
    EXPECT_TRUE(makeDirectories(root + "/x/y"));    // exists already
    EXPECT_TRUE(makeDirectories(root + "/a.pdf"));  // an existing ordinary file counts
    EXPECT_FALSE(makeDirectories(root + "/a.pdf/sub"));

    std::FILE* f = openFile(root + "/a.pdf", "rb");
    // This must stop the test on failure, because fclose must not be given a null pointer.
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(openFile(root + "/missing", "rb"), nullptr);

    // Copying replaces an existing destination; a remote destination is never written.
    TestEnv::writeFile(QString::fromStdString(root + "/dest.pdf"), "old content");
    // The old destination has 11 bytes and the source 5, so a copy that did not truncate would
    // leave a visible tail.
    EXPECT_TRUE(copyFile(root + "/a.pdf", root + "/dest.pdf"));
    EXPECT_EQ(TestEnv::readFile(QString::fromStdString(root + "/dest.pdf")), "12345");
    EXPECT_TRUE(copyFile(root + "/a.pdf", "file://" + root + "/copy%20two.pdf"));
    EXPECT_EQ(TestEnv::readFile(QString::fromStdString(root + "/copy two.pdf")), "12345");
    EXPECT_FALSE(copyFile(root + "/a.pdf", "http://127.0.0.1:1/x.pdf"));
    EXPECT_FALSE(copyFile(root + "/missing", root + "/dest2.pdf"));
}

TEST(FileSystem, NamesAndAppData)
{
    // The extension is whatever follows the last "." of the whole path, in its original case, so
    // "/a.b/c" yields "b/c". The name follows the last slash or backslash and is empty for "dir/".
    const struct {
        std::string in;
        std::string extension;
        std::string name;
    } cases[] = {
        {"doc.PDF", "PDF", "doc.PDF"},
        {"noext", "", "noext"},
        {"/a.b/c", "b/c", "c"},  // the "." of a folder name
        {"/x/y/archive.tar.gz", "gz", "archive.tar.gz"},
        {"C:\\Docs\\r.pdf", "pdf", "r.pdf"},
        {"dir/", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExtension(c.in), c.extension) << c.in;
        EXPECT_EQ(fileNameOf(c.in), c.name) << c.in;
    }
    const std::u16string appData = appDataFolder();
    // The test relies on XDG_DATA_HOME being set in its environment, and the folder must exist
    // once appDataFolder has returned.
    EXPECT_EQ(toNarrow(appData), qgetenv("XDG_DATA_HOME").toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdU16String(appData)).isDir());
}
