// The real zentrel program asked to end by a signal (a logout, a service manager's stop,
// Ctrl-C, a closed terminal) ends as its Quit does: the log closed with its shutdown lines,
// the runtime files gone, a private log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

#include "TestEnv.h"

namespace {

// The mode is that of the path itself, since lstat does not follow a symbolic link. The mask 07777
// keeps the set-id and sticky bits, so one of these set by mistake fails a comparison too. A
// missing path gives ~0u, which no masked mode can equal.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : ~0u;
}

}  // namespace

TEST(TerminationSignal, EndsTheProgramAsQuitDoes)
{
    const struct {
        const char* name;
        int number;
    } table[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Each signal gets its own folder, so a log or program copy from one round cannot satisfy
        // the checks of the next.
        const QString folder = TestEnv::makeDir(QString("program-") + row.name);
        const QString program = folder + "/zentrel";
        ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The log's folder does not exist yet: the logger makes it, for this user only.
        const QString logFile = folder + "/private/logs/zentrel.log";
        TestEnv::writeFile(folder + "/zentrel.ini", QString("[logging]\nfileName=%1\n[listener]\nports=%2\n"
                                                            "[signpad]\nstuSimulatorControl=true\n")
                                                        .arg(logFile)
                                                        .arg(TestEnv::freePort())
                                                        .toUtf8());
        const QString runtime = QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR");
        const QString control = runtime + "/zentrel-stukit/control";
        auto log = [&] { return QString::fromLocal8Bit(TestEnv::readFile(logFile)); };

        QProcess zentrel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENTREL_ALLOW_ROOT", "1");
        zentrel.setProcessEnvironment(env);
        zentrel.start(program, {"-intray"});
        ASSERT_TRUE(zentrel.waitForStarted(10000));
        // The signal has to wait for this line. Sent before the program handles signals, it would
        // end the process by its default action and none of the shutdown would run.
        ASSERT_TRUE(TestEnv::waitFor([&] { return log().contains("Application has started"); }, 30000))
            << log().toStdString();
        ASSERT_TRUE(TestEnv::waitFor([&] { return QFileInfo::exists(control); }, 5000));
        EXPECT_EQ(modeOf(logFile), 0600u);
        EXPECT_EQ(modeOf(folder + "/private/logs"), 0700u);
        EXPECT_EQ(modeOf(folder + "/private"), 0700u);

        ASSERT_EQ(::kill(pid_t(zentrel.processId()), row.number), 0);
        ASSERT_TRUE(TestEnv::waitFor([&] { return zentrel.state() == QProcess::NotRunning; }, 30000));
        // QProcess reports CrashExit for a process that a signal killed, so NormalExit with code 0
        // shows that the signal was caught and turned into an ordinary end.
        EXPECT_EQ(zentrel.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zentrel.exitCode(), 0);

        // The log is read afresh after the process has ended, so endsWith proves that nothing was
        // written after the closing line.
        const QString text = log();
        EXPECT_TRUE(text.contains(QString("Received %1: quitting").arg(row.name))) << text.toStdString();
        EXPECT_TRUE(text.endsWith("Logging is stopped!\n")) << text.right(400).toStdString();
        EXPECT_FALSE(QFileInfo::exists(control));
    }
}
