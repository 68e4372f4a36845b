// The print requests' temporary folders: named with the process that made them, and removed at
// a later start when that process has ended, never when it still runs or when they are not
// this user's print folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <memory>

#include "TestEnv.h"
#include "capture/PrintTemporaryFolder.h"

namespace {

// A process started from a copy of sleep under the name given; ended when the object goes.
struct Sleeper {
    explicit Sleeper(const QString& programName)
    {
        const QString program = TestEnv::makeDir("sleepers/" + programName) + "/" + programName;
        QFile::remove(program);
        EXPECT_TRUE(QFile::copy("/bin/sleep", program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.start(program, {"600"});
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    ~Sleeper()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    qint64 pid() const { return process.processId(); }
    QProcess process;
};

// The id of a process that has ended.
qint64 endedProcess()
{
    QProcess process;
    process.start("true", QStringList());
    EXPECT_TRUE(process.waitForStarted(10000));
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished(10000));
    return pid;
}

// A print folder as a request leaves it: the unpacked documents in a folder of their own.
void fill(const QString& folder)
{
    TestEnv::writeFile(folder + "/document/docs.zip", "zip");
    TestEnv::writeFile(folder + "/unpacked/1-a.pdf", "%PDF");
}

}  // namespace

TEST(PrintTemporaryFolder, NamedWithTheProcessPrivateAndRemovedWhenDone)
{
    const QString parent = TestEnv::makeDir("print-folder");
    QString path;
    {
        const PrintTemporaryFolder folder(parent);
        ASSERT_TRUE(folder.isValid());
        path = folder.path();
        const QString name = QFileInfo(path).fileName();
        const QString prefix = QString("zentrel-print-%1-").arg(QCoreApplication::applicationPid());
        EXPECT_TRUE(name.startsWith(prefix)) << name.toStdString();
        EXPECT_GT(name.size(), prefix.size());
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                   QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  0);
        fill(path);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(PrintTemporaryFolder, LeftoversOfEndedRunsGoOthersStay)
{
    const QString parent = TestEnv::makeDir("leftovers");
    const Sleeper runningZentrel("zentrel");
    const Sleeper otherProgram("sleep");
    const qint64 ended = endedProcess();
    const QString outside = TestEnv::makeDir("leftovers-outside");
    TestEnv::writeFile(outside + "/keep.txt", "not a print's");

    const struct {
        QString name;
        bool removed;
    } folders[] = {
        {QString("zentrel-print-%1-aB3dE9").arg(ended), true},
        // The id was taken by another program since.
        {QString("zentrel-print-%1-aB3dE9").arg(otherProgram.pid()), true},
        // An earlier process that had this one's id.
        {QString("zentrel-print-%1-aB3dE9").arg(QCoreApplication::applicationPid()), true},
        // Another session's zentrel still prints.
        {QString("zentrel-print-%1-aB3dE9").arg(runningZentrel.pid()), false},
        // Not named as the print requests name their folders.
        {"zentrel-print-aB3dE9", false},
        {QString("zentrel-print-%1-").arg(ended), false},
        {QString("zentrel-print-x%1-aB3dE9").arg(ended), false},
        {QString("zentrel-upload-%1-aB3dE9").arg(ended), false},
    };
    for (const auto& f : folders)
        fill(parent + "/" + f.name);
    // A removed folder's link to a folder outside is removed, not followed.
    ASSERT_TRUE(QFile::link(outside, parent + "/" + folders[0].name + "/unpacked/outside"));
    // Print names that are not folders: a link to a folder and a file.
    const QString link = QString("zentrel-print-%1-link00").arg(ended);
    const QString file = QString("zentrel-print-%1-file00").arg(ended);
    ASSERT_TRUE(QFile::link(outside, parent + "/" + link));
    TestEnv::writeFile(parent + "/" + file, "a file");
    // Another user's folder, where this test may give one away.
    const QString foreign = QString("zentrel-print-%1-other0").arg(ended);
    const bool withForeign = ::geteuid() == 0;
    if (withForeign) {
        fill(parent + "/" + foreign);
        ASSERT_EQ(TestEnv::run("chown", {"-R", "65534:65534", parent + "/" + foreign}), 0);
    }

    int expected = 0;
    for (const auto& f : folders)
        expected += f.removed ? 1 : 0;
    EXPECT_EQ(PrintTemporaryFolder::removeLeftovers(parent), expected);
    for (const auto& f : folders) {
        SCOPED_TRACE(f.name.toStdString());
        EXPECT_EQ(QFileInfo::exists(parent + "/" + f.name), !f.removed);
        if (!f.removed) {
            EXPECT_TRUE(QFileInfo::exists(parent + "/" + f.name + "/unpacked/1-a.pdf"));
        }
    }
    EXPECT_TRUE(QFileInfo(parent + "/" + link).isSymLink());
    EXPECT_TRUE(QFileInfo(parent + "/" + file).isFile());
    EXPECT_EQ(TestEnv::readFile(outside + "/keep.txt"), "not a print's");
    if (withForeign) {
        EXPECT_TRUE(QFileInfo::exists(parent + "/" + foreign + "/unpacked/1-a.pdf"));
    } else {
        GTEST_LOG_(INFO) << "not root: no folder of another user to leave alone";
    }
}
