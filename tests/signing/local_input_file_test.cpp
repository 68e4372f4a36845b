// Local inputs are read from the descriptor that passed their checks, within the size limit.
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <cstdio>
#include <string>

#include "TestEnv.h"
#include "signing/LocalInputFile.h"

namespace {

std::string text(const QString& path)
{
    return path.toStdString();
}

}  // namespace

// A file renamed over the path after the check is not what is read: the bytes are those of the
// file that was checked. A file that grows after the check is read only as far as it was
// accepted.
TEST(LocalInputFile, ReadsTheFileThatWasChecked)
{
    const QString dir = TestEnv::makeDir("local-input");
    const QString path = TestEnv::writeFile(dir + "/in.pdf", "%PDF-1.4 checked\n");
    const QString other = TestEnv::writeFile(dir + "/bomb.pdf", "%PDF-1.4 put in its place afterwards\n");

    LocalInputFile checked(text(path));
    ASSERT_TRUE(checked.isOpen()) << checked.errorText();
    ASSERT_EQ(std::rename(text(other).c_str(), text(path).c_str()), 0);
    std::string bytes;
    ASSERT_TRUE(checked.readAll(bytes));
    EXPECT_EQ(bytes, "%PDF-1.4 checked\n");
    // The path itself now names the other file.
    std::string now;
    ASSERT_TRUE(LocalInputFile(text(path)).readAll(now));
    EXPECT_EQ(now, "%PDF-1.4 put in its place afterwards\n");

    // A file URL names the same file; growth after the check is not read.
    LocalInputFile growing(QUrl::fromLocalFile(path).toString().toStdString());
    ASSERT_TRUE(growing.isOpen()) << growing.errorText();
    EXPECT_EQ(growing.path(), text(path));
    QFile append(path);
    ASSERT_TRUE(append.open(QIODevice::Append));
    append.write(QByteArray(4096, 'x'));
    append.close();
    std::string streamed;
    char block[7];
    for (std::int64_t got = growing.read(block, sizeof block); got > 0; got = growing.read(block, sizeof block))
        streamed.append(block, std::size_t(got));
    EXPECT_EQ(streamed, now);
}

// What is refused is refused at the open, with the reason; nothing of it is read.
TEST(LocalInputFile, RefusesWhatIsNoRegularFileOrTooLarge)
{
    const QString dir = TestEnv::makeDir("local-input-refused");
    const QString fifo = dir + "/fifo";
    ASSERT_EQ(TestEnv::run("mkfifo", {fifo}), 0);
    // Sparse: one byte more than the limit, without taking the disk space.
    const QString large = dir + "/large.pdf";
    const std::int64_t limit = LocalInputFile::sizeLimit();
    ASSERT_GE(limit, std::int64_t(100) * 1000 * 1000);  // a 100 MB signed PDF passes
    ASSERT_EQ(TestEnv::run("truncate", {"-s", QString::number(limit + 1), large}), 0);
    const QString exact = dir + "/exact.pdf";
    ASSERT_EQ(TestEnv::run("truncate", {"-s", QString::number(limit), exact}), 0);

    const struct {
        QString path;
        bool refused;
        std::string error;
    } cases[] = {
        {fifo, true, text(fifo) + " is not a regular file"},
        {"/dev/zero", true, "/dev/zero is not a regular file"},
        {dir, true, text(dir) + " is not a regular file"},
        {large, true,
         text(large) + " is larger than the limit of " + std::to_string(limit) + " bytes (signing/maxLocalInputSize)"},
        {dir + "/none.pdf", false, text(dir) + "/none.pdf: No such file or directory"},
        {exact, false, ""},
    };
    for (const auto& c : cases) {
        LocalInputFile file(text(c.path));
        EXPECT_EQ(file.isOpen(), c.error.empty()) << c.path.toStdString();
        EXPECT_EQ(file.refused(), c.refused) << c.path.toStdString();
        EXPECT_EQ(file.errorText(), c.error);
        if (!file.isOpen()) {
            std::string bytes = "left";
            EXPECT_FALSE(file.readAll(bytes));
            EXPECT_TRUE(bytes.empty());
        } else {
            EXPECT_EQ(file.size(), limit);
        }
    }

    // A caller that streams the file through sets no bound on its size; one that holds it under
    // a bound of its own is refused by that bound, not by the setting's.
    const LocalInputFile streamed(text(large), 0);
    EXPECT_TRUE(streamed.isOpen()) << streamed.errorText();
    EXPECT_EQ(streamed.size(), limit + 1);
    const LocalInputFile ownBound(text(large), 2 * limit);
    EXPECT_TRUE(ownBound.isOpen()) << ownBound.errorText();
    const LocalInputFile ownBoundPassed(text(large), limit - 1);
    EXPECT_TRUE(ownBoundPassed.refused());
    EXPECT_EQ(ownBoundPassed.errorText(),
              text(large) + " is larger than the limit of " + std::to_string(limit - 1) + " bytes");
    const LocalInputFile fifoStreamed(text(fifo), 0);
    EXPECT_TRUE(fifoStreamed.refused());
}
