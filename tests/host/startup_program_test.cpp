// Starts the real zentrel program from a private program folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

struct ProgramFolder {
    ProgramFolder(const QByteArray& ini)
    {
        folder = TestEnv::makeDir("program");
        program = folder + "/zentrel";
        QFile::copy(TestEnv::builtProgram("zentrel"), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        logFile = folder + "/logs/zentrel.log";
        TestEnv::writeFile(folder + "/etc/zentrel.ini", "[logging]\nfileName=" + logFile.toUtf8() + "\n" + ini);
    }
    QProcessEnvironment env(bool allowRoot = true) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        if (allowRoot)
            e.insert("ZENTREL_ALLOW_ROOT", "1");
        else
            e.remove("ZENTREL_ALLOW_ROOT");
        return e;
    }
    QString log() const { return QString::fromLocal8Bit(TestEnv::readFile(logFile)); }

    QString folder, program, logFile;
};

}  // namespace

// Also where no display can be reached at all: a plain terminal, the update program.
TEST(Program, VersionSwitchPrintsVersionOnly)
{
    ProgramFolder p("");
    QProcessEnvironment noDisplay = p.env();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(variable);
    for (const char* sw : {"-v", "--version"}) {
        QProcess proc;
        proc.setProcessEnvironment(noDisplay);
        proc.start(p.program, {sw});
        ASSERT_TRUE(proc.waitForFinished(10000));
        EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().constData();
        EXPECT_EQ(proc.readAllStandardOutput(), QByteArray("2.6.14.469\n"));
    }
    EXPECT_FALSE(QFile::exists(p.logFile));
}

TEST(Program, RefusesToRunAsSystemAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root counts as the system account";
    ProgramFolder p("");
    QProcess proc;
    proc.setProcessEnvironment(p.env(false));
    proc.start(p.program, QStringList());
    ASSERT_TRUE(proc.waitForFinished(10000));
    EXPECT_EQ(proc.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(p.logFile));
}

// Where the program is allowed to run as root (containers), its web views still start: the web
// engine's sandbox refuses root, so the program goes without it there.
TEST(Program, WebViewsStartWhenAllowedToRunAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root is refused by the web engine's sandbox";
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("root-web");
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    ZentrelUnderTest app("root-web", QString(), env);
    const bool engineStarted = TestEnv::waitFor(
        [&] {
            const QString log = app.log();
            return log.contains("Sandboxing disabled by user") || log.contains("without --no-sandbox");
        },
        20000);
    const QString log = app.log();
    EXPECT_TRUE(engineStarted) << log.toStdString();
    EXPECT_FALSE(log.contains("without --no-sandbox")) << log.toStdString();
}

TEST(Program, StartWritesStartLinesToTheConfiguredLog)
{
    ProgramFolder p("[common]\nvarnook_mode=Server\n");
    QProcess proc;
    proc.setProcessEnvironment(p.env());
    proc.start(p.program, {"-intray"});
    ASSERT_TRUE(proc.waitForStarted());
    EXPECT_TRUE(TestEnv::waitFor([&] { return p.log().contains("Reading settings from file"); }, 10000));
    if (proc.state() != QProcess::NotRunning) {
        proc.terminate();
        if (!proc.waitForFinished(5000))
            proc.kill();
    }
    proc.waitForFinished(5000);
    const QString log = p.log();
    EXPECT_TRUE(log.contains("INFO    Varnook: Logger started\n\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("INFO    ##### STARTING zentrel 2.6.14.469\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("Varnook: Reading settings from file " + p.folder + "/etc/zentrel.ini\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("CRITICAL Error: unknown varnook mode (Server), switching to auto")) << log.toStdString();
}
