// Files written beside their name and put in place whole: what the folder holds before, while
// and after one is written, and what a failed or abandoned one leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestEnv.h"
#include "platform/files/AtomicFile.h"

using Platform::Files::Access;
using Platform::Files::AtomicFile;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// Sets the process's umask while it lives.
struct Umask {
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    const mode_t saved;
};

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
    // The replaced file's permissions stay (the modes of new files: FileModes).
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    ASSERT_TRUE(Platform::Files::writeWholeFile((folder + "/new.xml").toStdString(), "x", 1));

    // Abandoned without commit: gone, the earlier file as it was.
    {
        AtomicFile file(path.toStdString());
        ASSERT_TRUE(file.write("half", 4));
    }
    EXPECT_EQ(entries(folder), (QStringList{"new.xml", "out.pdf"}));
    EXPECT_EQ(TestEnv::readFile(path), "new text");
}

// A new document gets what any new file gets under the umask, so others may read the user's
// signed files where they may read the user's other files; a replaced one keeps its permission
// bits; a secret is the owner's alone whatever was there.
TEST(AtomicFile, FileModes)
{
    constexpr mode_t none = 0;  // no earlier file
    const struct {
        mode_t umask;
        Access access;
        mode_t earlier;
        mode_t expected;
    } cases[] = {
        {022, Access::Shared, none, 0644},
        {077, Access::Shared, none, 0600},
        {027, Access::Shared, none, 0640},
        {022, Access::Shared, 0640, 0640},
        {077, Access::Shared, 0640, 0640},
        {022, Access::Shared, 0604, 0604},
        {022, Access::Private, none, 0600},
        {000, Access::Private, none, 0600},
        {022, Access::Private, 0644, 0600},
        {077, Access::Private, 0640, 0600},
        // A replaced file hands on its permission bits alone: a signed document never becomes
        // a program that runs as its owner or group.
        {022, Access::Shared, 04755, 0755},
        {022, Access::Shared, 02750, 0750},
        {022, Access::Shared, 01644, 0644},
    };
    const QString folder = TestEnv::makeDir("modes");
    int row = 0;
    for (const auto& c : cases) {
        const QString path = folder + QString("/file%1").arg(row++);
        if (c.earlier != none) {
            TestEnv::writeFile(path, "earlier");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.earlier), 0);
        }
        std::string reason;
        {
            const Umask mask(c.umask);
            ASSERT_TRUE(Platform::Files::writeWholeFile(path.toStdString(), "new", 3, &reason, c.access)) << reason;
        }
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << "umask " << c.umask << ", earlier " << c.earlier
                                            << (c.access == Access::Private ? ", private" : ", shared");
        EXPECT_EQ(TestEnv::readFile(path), "new");
    }
    // A copy is a document too.
    {
        const Umask mask(022);
        ASSERT_TRUE(
            Platform::Files::copyWholeFile((folder + "/file0").toStdString(), (folder + "/copy").toStdString()));
    }
    EXPECT_EQ(modeOf(folder + "/copy"), 0644u);
}

// A secret is never written through a symbolic link at its name, also one that leads nowhere
// yet: the link, and the file it leads to, stay as they were.
TEST(AtomicFile, SecretsRefuseSymbolicLinks)
{
    const QString folder = TestEnv::makeDir("private-link");
    const QString target = TestEnv::writeFile(folder + "/elsewhere/key.pem", "earlier key");
    ASSERT_TRUE(QFile::link(target, folder + "/key.pem"));
    ASSERT_TRUE(QFile::link(folder + "/elsewhere/none.pem", folder + "/dangling.pem"));
    for (const char* name : {"/key.pem", "/dangling.pem"}) {
        std::string reason;
        EXPECT_FALSE(
            Platform::Files::writeWholeFile((folder + name).toStdString(), "secret", 6, &reason, Access::Private))
            << name;
        EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;
        EXPECT_TRUE(QFileInfo(folder + name).isSymLink()) << name;
    }
    EXPECT_EQ(TestEnv::readFile(target), "earlier key");
    EXPECT_FALSE(QFile::exists(folder + "/elsewhere/none.pem"));
    EXPECT_EQ(entries(folder), (QStringList{"dangling.pem", "key.pem"}));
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

// Two files put in place as a pair (a key and its certificate): when the second cannot take its
// name, the first keeps or gets back what it had, so the two never go apart; nothing is left
// beside them.
TEST(AtomicFile, PairTakesItsNamesTogetherOrNotAtAll)
{
    const struct {
        const char* name;
        bool firstHadEarlier;
        bool secondIsFolder;  // a folder at the second's name: its rename fails
    } cases[] = {
        {"both replaced", true, false},
        {"second cannot take its name", true, true},
        {"second cannot take its name, first was new", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestEnv::makeDir(QString("pair-%1").arg(&c - cases));
        const QString first = folder + "/key.pem";
        const QString second = folder + "/server.crt";
        if (c.firstHadEarlier)
            TestEnv::writeFile(first, "earlier key");
        if (c.secondIsFolder)
            ASSERT_TRUE(QDir().mkpath(second + "/inside"));
        else
            TestEnv::writeFile(second, "earlier certificate");
        AtomicFile key(first.toStdString(), Access::Private);
        AtomicFile certificate(second.toStdString());
        ASSERT_TRUE(key.write("new key", 7));
        ASSERT_TRUE(certificate.write("new certificate", 15));
        const bool stored = AtomicFile::commitTogether(key, certificate);
        EXPECT_EQ(stored, !c.secondIsFolder) << key.errorText() << certificate.errorText();
        if (c.secondIsFolder) {
            EXPECT_EQ(key.errorText(), "");
            EXPECT_NE(certificate.errorText().find("cannot rename over"), std::string::npos) << certificate.errorText();
            if (c.firstHadEarlier)
                EXPECT_EQ(TestEnv::readFile(first), "earlier key");
            else
                EXPECT_FALSE(QFileInfo::exists(first));
        } else {
            EXPECT_EQ(TestEnv::readFile(first), "new key");
            EXPECT_EQ(TestEnv::readFile(second), "new certificate");
            EXPECT_EQ(modeOf(first), 0600u);
        }
        QStringList expected;
        if (c.firstHadEarlier)
            expected << "key.pem";
        if (!c.secondIsFolder)
            expected << "server.crt";
        EXPECT_EQ(entries(folder), expected);
    }
}

// A scratch file is a new file of the owner's alone: what stood at its name (a file, a hard link
// to another file, a symbolic link) is replaced, never written through.
TEST(ScratchFile, ReplacesWhatStoodAtItsNameWithoutWritingThrough)
{
    const QString folder = TestEnv::makeDir("scratch");
    const QString elsewhere = TestEnv::writeFile(folder + "/elsewhere/other.png", "other file");
    TestEnv::writeFile(folder + "/plain.png", "an earlier, longer picture");
    ASSERT_TRUE(QFile::setPermissions(folder + "/plain.png",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder + "/hard.png").constData()), 0);
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/symbolic.png"));
    for (const char* name : {"/new.png", "/plain.png", "/hard.png", "/symbolic.png"}) {
        std::string reason;
        ASSERT_TRUE(Platform::Files::writeScratchFile((folder + name).toStdString(), "picture", 7, &reason))
            << name << ": " << reason;
        EXPECT_FALSE(QFileInfo(folder + name).isSymLink()) << name;
        EXPECT_EQ(TestEnv::readFile(folder + name), "picture") << name;
        EXPECT_EQ(modeOf(folder + name), 0600u) << name;
    }
    EXPECT_EQ(TestEnv::readFile(elsewhere), "other file");
    // Each took its name complete: nothing half-written is left beside them.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"hard.png", "new.png", "plain.png", "symbolic.png"}));
}
