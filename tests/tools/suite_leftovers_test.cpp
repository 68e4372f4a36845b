// scripts/suite-leftovers, which scripts/test runs the suite below: a zentrel program the command
// left running fails the run, named, and is ended; another is named and ended; a command that
// leaves nothing keeps its status.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "TestEnv.h"

namespace {

const QString suiteLeftovers = QStringLiteral(ZENTREL_SOURCE_DIR "/scripts/suite-leftovers");

// Gone, or a zombie left for whoever took it over to reap.
bool processGone(const QByteArray& pid)
{
    const QByteArray stat = TestEnv::readFile("/proc/" + QString::fromLatin1(pid) + "/stat");
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

}  // namespace

TEST(SuiteLeftovers, AZentrelProgramLeftRunningFailsTheRunNamedAndIsEnded)
{
    const QString folder = TestEnv::makeDir("suite-leftovers");
    // A program of that name that sleeps, as a lost helper does.
    const QString program = folder + "/zentrel-left";
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString pidFile = folder + "/left.pid";

    QByteArray out, err;
    EXPECT_EQ(TestEnv::run(suiteLeftovers, {"sh", "-c", "'" + program + "' 600 & echo $! > '" + pidFile + "'; exit 0"},
                           &out, 60000, &err),
              1)
        << err.toStdString();
    const QByteArray left = TestEnv::readFile(pidFile).trimmed();
    ASSERT_FALSE(left.isEmpty());
    EXPECT_TRUE(err.contains(left + " zentrel-left: " + program.toUtf8() + " 600")) << err.toStdString();
    EXPECT_TRUE(err.contains("failed: zentrel-left (" + left + ") left running by the suite")) << err.toStdString();
    EXPECT_TRUE(TestEnv::waitFor([&] { return processGone(left); }, 5000));

    // Another program left running is named and ended, but fails nothing.
    EXPECT_EQ(TestEnv::run(suiteLeftovers, {"sh", "-c", "sleep 600 & echo $! > '" + pidFile + "'; exit 0"}, &out, 60000,
                           &err),
              0)
        << err.toStdString();
    const QByteArray sleeper = TestEnv::readFile(pidFile).trimmed();
    EXPECT_TRUE(err.contains(sleeper + " sleep: sleep 600")) << err.toStdString();
    EXPECT_FALSE(err.contains("failed")) << err.toStdString();
    EXPECT_TRUE(TestEnv::waitFor([&] { return processGone(sleeper); }, 5000));

    // Nothing left: the command's own status, whatever it is, and not a word.
    err.clear();
    EXPECT_EQ(TestEnv::run(suiteLeftovers, {"sh", "-c", "exit 3"}, &out, 60000, &err), 3);
    EXPECT_EQ(TestEnv::run(suiteLeftovers, {"true"}, &out, 60000, &err), 0);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}
