// Private key files: the owner's alone, and an earlier key stays whole until its successor is
// complete on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "TestEnv.h"
#include "platform/tls/PrivateFile.h"

namespace {

const QByteArray earlierKey = "-----BEGIN PRIVATE KEY-----\nearlier\n-----END PRIVATE KEY-----\n";

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// The process may write files of at most `bytes` bytes while it lives (as on a full disk;
// root is held to it too); writes beyond fail with EFBIG instead of ending the process.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) : previousSignal(::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previousSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    rlimit saved{};
    const sighandler_t previousSignal;
};

}  // namespace

// Where the key should go, and the file whose content must stay.
struct Place {
    QString path;
    QString kept;
};

// Places a key cannot be stored in: what was there stays, the failure says why, nothing is
// left beside it.
TEST(PrivateFile, KeyThatCannotBeStoredLeavesTheEarlierOne)
{
    const QByteArray newKey = "-----BEGIN PRIVATE KEY-----\n" + QByteArray(4096, 'n') + "\n-----END PRIVATE KEY-----\n";
    const struct {
        const char* name;
        std::function<Place(const QString& folder)> prepare;
        const char* reason;  // part of the error text
    } cases[] = {
        {"disk full half-way",
         [](const QString& folder) {
             const QString key = TestEnv::writeFile(folder + "/key.pem", earlierKey);
             return Place{key, key};
         },
         "File too large"},
        {"symbolic link at the name",
         [](const QString& folder) {
             const QString target = TestEnv::writeFile(folder + "/elsewhere/key.pem", earlierKey);
             QFile::link(target, folder + "/key.pem");
             return Place{folder + "/key.pem", target};
         },
         "symbolic link"},
        {"folder is a file",
         [](const QString& folder) {
             const QString file = TestEnv::writeFile(folder + "/keys", earlierKey);
             return Place{file + "/key.pem", file};
         },
         "Not a directory"},
    };
    int row = 0;
    for (const auto& c : cases) {
        const QString folder = TestEnv::makeDir(QString("private%1").arg(row++));
        const Place place = c.prepare(folder);
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QString error;
        bool written = false;
        {
            const FileSizeLimit limit(1024);
            written = Platform::Tls::writePrivateFile(place.path, newKey, &error);
        }
        EXPECT_FALSE(written) << c.name;
        EXPECT_TRUE(error.contains(c.reason)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(TestEnv::readFile(place.kept), earlierKey) << c.name;
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before) << c.name;
    }
}

// A key replacing one that others could read is the owner's alone, and so is a new one under
// a permissive umask.
TEST(PrivateFile, KeysAreTheOwnersAlone)
{
    const QString folder = TestEnv::makeDir("private-modes");
    const QString old = TestEnv::writeFile(folder + "/old.pem", earlierKey);
    QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const mode_t savedMask = ::umask(0);
    const bool replaced = Platform::Tls::writePrivateFile(old, "new key");
    const bool made = Platform::Tls::writePrivateFile(folder + "/new.pem", "new key");
    ::umask(savedMask);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf(old), 0600u);
    EXPECT_EQ(modeOf(folder + "/new.pem"), 0600u);
    EXPECT_EQ(TestEnv::readFile(old), "new key");
}
