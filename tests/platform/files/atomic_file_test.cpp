// Files written beside their name and put in place whole: what the folder holds before, while
// and after one is written, and what a failed or abandoned one leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestEnv.h"
#include "platform/files/AtomicFile.h"

using Platform::Files::AtomicFile;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

TEST(AtomicFile, NothingChangesUntilCommit)
{
    const QString folder = TestEnv::makeDir("atomic");
    const QString path = TestEnv::writeFile(folder + "/out.pdf", "earlier");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    {
        AtomicFile file(path.toStdString());
        ASSERT_TRUE(file.isOpen()) << file.errorText();
        ASSERT_TRUE(file.write("new text", 8));
        // Beside it, hidden and the owner's only, while the name still has the earlier file.
        const QStringList during = entries(folder);
        ASSERT_EQ(during.size(), 2);
        EXPECT_TRUE(during[0].startsWith(".out.pdf.")) << during[0].toStdString();
        EXPECT_EQ(QFileInfo(folder + "/" + during[0]).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
        EXPECT_EQ(TestEnv::readFile(path), "earlier");
        ASSERT_TRUE(file.commit()) << file.errorText();
    }
    EXPECT_EQ(entries(folder), QStringList{"out.pdf"});
    EXPECT_EQ(TestEnv::readFile(path), "new text");
    // The replaced file's permissions stay; a new name is the owner's only.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    ASSERT_TRUE(Platform::Files::writeWholeFile((folder + "/new.xml").toStdString(), "x", 1));
    EXPECT_EQ(QFileInfo(folder + "/new.xml").permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);

    // Abandoned without commit: gone, the earlier file as it was.
    {
        AtomicFile file(path.toStdString());
        ASSERT_TRUE(file.write("half", 4));
    }
    EXPECT_EQ(entries(folder), (QStringList{"new.xml", "out.pdf"}));
    EXPECT_EQ(TestEnv::readFile(path), "new text");
}

TEST(AtomicFile, FailedWriteKeepsTheEarlierFile)
{
    const QString folder = TestEnv::makeDir("atomic-failed");
    const QString path = TestEnv::writeFile(folder + "/out.xml", QByteArray(4096, 'e'));
    const QByteArray bigger(64 * 1024, 'n');
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string reason;
    const bool written =
        Platform::Files::writeWholeFile(path.toStdString(), bigger.constData(), bigger.size(), &reason);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_NE(reason.find("File too large"), std::string::npos) << reason;
    EXPECT_EQ(TestEnv::readFile(path), QByteArray(4096, 'e'));
    EXPECT_EQ(entries(folder), QStringList{"out.xml"});

    // A folder that does not exist, and a copy from a file that does not exist.
    EXPECT_FALSE(Platform::Files::writeWholeFile((folder + "/missing/out.xml").toStdString(), "x", 1, &reason));
    EXPECT_FALSE(Platform::Files::copyWholeFile((folder + "/none").toStdString(), path.toStdString(), &reason));
    EXPECT_EQ(TestEnv::readFile(path), QByteArray(4096, 'e'));
}

// A symbolic link at the name stays a link; the file it leads to is replaced.
TEST(AtomicFile, LinksStay)
{
    const QString folder = TestEnv::makeDir("atomic-link");
    const QString target = TestEnv::writeFile(folder + "/real/signed.pdf", "earlier");
    ASSERT_TRUE(QFile::link(target, folder + "/link.pdf"));
    ASSERT_TRUE(Platform::Files::copyWholeFile(target.toStdString(), (folder + "/copy.pdf").toStdString()));
    ASSERT_TRUE(Platform::Files::writeWholeFile((folder + "/link.pdf").toStdString(), "signed", 6));
    EXPECT_TRUE(QFileInfo(folder + "/link.pdf").isSymLink());
    EXPECT_EQ(TestEnv::readFile(target), "signed");
    EXPECT_EQ(TestEnv::readFile(folder + "/copy.pdf"), "earlier");
}
