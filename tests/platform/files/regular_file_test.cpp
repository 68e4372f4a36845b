/*
 * Checks which paths RegularFile opens and that its sizes, reads and error texts are exact. One
 * table of paths goes through both the class and isReadableRegularFile, which have to agree on
 * outcome and wording. The table's regular file is then read in full, read against a limit and
 * rewritten to compare identities, so those steps depend on the nine bytes written at the start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <string>

#include "TestEnv.h"
#include "platform/files/RegularFile.h"

using Platform::Files::RegularFile;

// Only a regular file is opened; a FIFO without a writer, one end of a pipe, a device or a
// folder is refused at once, without a byte read or waited for.
TEST(RegularFile, OnlyRegularFilesAreOpened)
{
    const QString folder = TestEnv::makeDir("regular");
    const std::string file = TestEnv::writeFile(folder + "/a.pdf", "%PDF-1.4\n").toStdString();
    const std::string fifo = (folder + "/fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // An unnamed pipe has no path of its own; the entry under /proc/self/fd gives it one while the
    // descriptor is open, so both ends are closed only after the loop.
    const std::string pipeEnd = "/proc/self/fd/" + std::to_string(ends[0]);

    const struct {
        std::string path;
        bool open;
        std::string error;
    } cases[] = {
        {file, true, ""},
        {fifo, false, fifo + " is not a regular file"},
        {pipeEnd, false, pipeEnd + " is not a regular file"},
        {"/dev/zero", false, "/dev/zero is not a regular file"},
        {folder.toStdString(), false, folder.toStdString() + " is not a regular file"},
        {file + ".missing", false, file + ".missing: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RegularFile opened(c.path);
        EXPECT_EQ(opened.isOpen(), c.open);
        EXPECT_EQ(opened.errorText(), c.error);
        std::string reason;
        EXPECT_EQ(Platform::Files::isReadableRegularFile(c.path, &reason), c.open);
        EXPECT_EQ(reason, c.error);
    }
    ::close(ends[0]);
    ::close(ends[1]);

    RegularFile opened(file);
    EXPECT_EQ(opened.size(), 9);
    char bytes[9];
    EXPECT_TRUE(opened.readExactly(bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, sizeof bytes), "%PDF-1.4\n");
    // The nine bytes are used up, so even one more cannot be had.
    EXPECT_FALSE(opened.readExactly(bytes, 1));

    std::string whole;
    // The limit is inclusive: nine bytes pass a limit of 9 and fail one of 8.
    EXPECT_TRUE(Platform::Files::readRegularFile(file, whole, 9));
    EXPECT_EQ(whole, "%PDF-1.4\n");
    std::string reason;
    EXPECT_FALSE(Platform::Files::readRegularFile(file, whole, 8, &reason));
    EXPECT_EQ(reason, file + " is larger than 8 bytes");

    // The identity changes with the content.
    const std::string before = RegularFile(file).identity();
    EXPECT_EQ(RegularFile(file).identity(), before);
    TestEnv::writeFile(QString::fromStdString(file), "%PDF-1.7\n%%EOF\n");
    EXPECT_NE(RegularFile(file).identity(), before);
}
