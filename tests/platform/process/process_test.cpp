// Finding and stopping the user's own processes by program name.
#include "platform/process/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "TestEnv.h"
#include "shared/RunningProgram.h"

namespace {

// A copy of a harmless system program under a name of our own, in a folder that any user
// may read (the other-user case runs it as "nobody").
struct FakeProgram {
    // QTemporaryDir replaces the XXXXXX with a unique suffix, so two programs of the same name
    // never share a folder. The folder and the copy in it are deleted with this object.
    FakeProgram(const QString& source, const QString& name) : dir(QDir::tempPath() + "/zentrel-proc-XXXXXX")
    {
        // QTemporaryDir makes its folder for the owner alone; another user needs the execute bit
        // on it to reach the copy inside.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                              QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        path = dir.path() + "/" + name;
        QFile::copy(source, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    }
    // The caller owns the process. Destroying a QProcess that still runs kills the process, so a
    // test that ends early on a failed ASSERT leaves no sleeper behind.
    std::unique_ptr<QProcess> start(const QStringList& args,
                                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const
    {
        auto p = std::make_unique<QProcess>();
        // Has to come before start(), since the child receives its environment when it is
        // launched.
        p->setProcessEnvironment(env);
        p->start(path, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    QTemporaryDir dir;
    QString path;
};

// The test's process id keeps test programs running at the same time from finding each other's
// processes: with id 4321 the stem "zsleeper" becomes "zsleeper-4321".
QString uniqueName(const char* stem)
{
    return QString("%1-%2").arg(stem).arg(::getpid());
}

Platform::Process::Selection select(const QString& name, bool sameRuntime = false)
{
    Platform::Process::Selection s;
    s.name = name.toStdString();
    s.sameRuntimeFolder = sameRuntime;
    return s;
}

bool contains(const std::vector<int>& pids, qint64 pid)
{
    return std::find(pids.begin(), pids.end(), static_cast<int>(pid)) != pids.end();
}

}  // namespace

TEST(Processes, FindsAndStopsOwnProcessesByName)
{
    const QString name = uniqueName("zsleeper");
    FakeProgram fake("/bin/sleep", name);
    auto a = fake.start({"60"});
    auto b = fake.start({"60"});
    // The searched name is a prefix of this one, so a prefix match would wrongly count it. The
    // temporary FakeProgram deletes its folder at the end of this statement; the process, already
    // started, runs on from the deleted file.
    auto other = FakeProgram("/bin/sleep", name + "x").start({"60"});

    const auto pids = Platform::Process::find(select(name));
    // The count and the two ids together prove that nothing else, such as the longer name, was
    // selected.
    EXPECT_EQ(pids.size(), 2u);
    EXPECT_TRUE(contains(pids, a->processId()) && contains(pids, b->processId()));
    EXPECT_TRUE(isProcessRunning(name));
    // Drops the last digit of the process id, for example "zsleeper-432" for "zsleeper-4321".
    EXPECT_FALSE(isProcessRunning(name.left(name.size() - 1))) << "names compare exactly";

    EXPECT_TRUE(Platform::Process::terminate(select(name), 5000));
    EXPECT_TRUE(a->waitForFinished(2000) && b->waitForFinished(2000));
    // CrashExit means ended by a signal; a sleeper that ran out its 60 seconds would report
    // NormalExit. The status counts only once waitForFinished has seen the end.
    EXPECT_EQ(a->exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(isProcessRunning(name));
    EXPECT_EQ(other->state(), QProcess::Running) << "a process of another name is left alone";
    other->kill();
    other->waitForFinished();

    EXPECT_TRUE(Platform::Process::terminate(select(name), 1000)) << "nothing left to stop is success";
}

TEST(Processes, ForcedStopWhenTermIsIgnored)
{
    const QString name = uniqueName("zstubborn");
    FakeProgram shell("/bin/sh", name);
    // "ready" is printed after the trap is set. Without waiting for it, TERM could arrive first
    // and end the shell, and the forced stop would go untested.
    auto p = shell.start({"-c", "trap '' TERM; echo ready; while :; do sleep 0.2; done"});
    ASSERT_TRUE(p->waitForReadyRead(5000));

    EXPECT_TRUE(Platform::Process::terminate(select(name), 3000));
    EXPECT_TRUE(p->waitForFinished(2000));
    EXPECT_FALSE(isProcessRunning(name));
}

TEST(Processes, OnlyThisSessionsRuntimeFolderWhenAsked)
{
    const QString name = uniqueName("zsession");
    FakeProgram fake("/bin/sleep", name);
    QProcessEnvironment elsewhere = QProcessEnvironment::systemEnvironment();
    // Program, user and arguments are the same for both processes, so this variable is what sets
    // them apart.
    elsewhere.insert("XDG_RUNTIME_DIR", TestEnv::makeDir("other-runtime"));
    auto mine = fake.start({"60"});
    auto theirs = fake.start({"60"}, elsewhere);

    const auto session = Platform::Process::find(select(name, true));
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session.front(), mine->processId());
    EXPECT_EQ(Platform::Process::find(select(name, false)).size(), 2u);

    EXPECT_TRUE(Platform::Process::terminate(select(name, true), 5000));
    EXPECT_TRUE(mine->waitForFinished(2000));
    EXPECT_EQ(theirs->state(), QProcess::Running);
    theirs->kill();
    theirs->waitForFinished();
}

TEST(Processes, OtherUsersProcessesAreNeverTouched)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    const QString name = uniqueName("zforeign");
    FakeProgram fake("/bin/sleep", name);
    QProcess foreign;
    // setpriv changes the user and then replaces itself with the copy, so the process that
    // QProcess watches becomes the sleeper itself.
    foreign.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", fake.path, "60"});
    ASSERT_TRUE(foreign.waitForStarted(5000));
    // waitForStarted only shows that setpriv runs. Without this wait, find could come back empty
    // simply because the copy had not started yet. Linux keeps 15 characters of a process name, so
    // pgrep -x would never match a longer one.
    ASSERT_TRUE(TestEnv::waitFor([&] { return TestEnv::run("pgrep", {"-x", name.left(15)}) == 0; }, 5000));

    EXPECT_TRUE(Platform::Process::find(select(name)).empty());
    EXPECT_FALSE(isProcessRunning(name));
    // Another user's process does not count as left over, so this is success although one of that
    // name still runs.
    EXPECT_TRUE(Platform::Process::terminate(select(name), 1000));
    EXPECT_EQ(foreign.state(), QProcess::Running) << "root must not stop another user's process";
    foreign.kill();
    foreign.waitForFinished();
}
