// The folder of a file put in place is synced, so that the rename survives a system crash;
// when the system cannot do that, the writer hears of it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <atomic>
#include <cerrno>

#include "TestEnv.h"
#include "platform/files/AtomicFile.h"

namespace {

// The error the next folder syncs fail with; 0: they reach the system.
std::atomic<int> folderSyncError{0};

}  // namespace

// Stands in for the C library's fsync in this test program (its definition here is the one
// the file code is linked against), so that a test can have folder syncs fail as a failing
// disk or a network file system makes them fail. Files are synced by the system as always.
extern "C" int fsync(int fd)
{
    struct stat info {};
    const int injected = folderSyncError.load();
    if (injected != 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = injected;
        return -1;
    }
    using Fsync = int (*)(int);
    static const auto systemFsync = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    return systemFsync(fd);
}

TEST(AtomicFile, FolderSyncFailureIsReported)
{
    const QString folder = TestEnv::makeDir("folder-sync");
    const struct {
        int error;
        bool committed;
        const char* reason;  // part of the reason given ("" for none)
    } cases[] = {
        {0, true, ""},
        {EIO, false, "cannot sync the folder of"},
        {ENOSPC, false, "No space left on device"},
        // A file system that keeps nothing to sync for folders says EINVAL: nothing lost.
        {EINVAL, true, ""},
    };
    int row = 0;
    for (const auto& c : cases) {
        const QString path = folder + QString("/out%1.pdf").arg(row++);
        folderSyncError = c.error;
        std::string reason;
        const bool committed = Platform::Files::writeWholeFile(path.toStdString(), "signed", 6, &reason);
        folderSyncError = 0;
        EXPECT_EQ(committed, c.committed) << c.error << ": " << reason;
        if (*c.reason) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            EXPECT_NE(reason.find(folder.toStdString()), std::string::npos) << reason;
        }
        // The rename happened before the folder was synced: the name holds the new file.
        EXPECT_EQ(TestEnv::readFile(path), "signed") << c.error;
    }
}
