// The real zentrel program as the one instance of its session: a second start wakes it,
// stopRunningInstance ends it, and a plug-in dropped into its folder is loaded.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "TestEnv.h"
#include "shared/RunningProgram.h"

namespace {

// A private program folder with its own INI file, log file and plug-ins folder.
struct Installation {
    Installation()
    {
        folder = TestEnv::makeDir("installed");
        program = folder + "/zentrel";
        EXPECT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        logFile = folder + "/logs/zentrel.log";
        QDir().mkpath(folder + "/plugins");
        QFile::copy(QString(TEST_PLUGIN_DIR) + "/libtest_printplugin_ready.so", folder + "/plugins/libprint.so");
        TestEnv::writeFile(folder + "/zentrel.ini", QString("[logging]\nfileName=%1\n[listener]\nhost=127.0.0.1\n"
                                                            "port=%2\nports=%2\n")
                                                        .arg(logFile)
                                                        .arg(TestEnv::freePort())
                                                        .toUtf8());
    }
    QString log() const { return QString::fromUtf8(TestEnv::readFile(logFile)); }

    QString folder, program, logFile;
};

}  // namespace

TEST(InstanceProgram, SecondStartWakesTheFirstAndStopEndsIt)
{
    Installation app;
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(app.program, {"-intray"});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("Application has started"); }, 20000))
        << app.log().toStdString();
    EXPECT_TRUE(app.log().contains("TestPrintPlugin init with " + app.folder + "/zentrel.ini"))
        << app.log().toStdString();
    EXPECT_FALSE(app.log().contains("PrintingPlugin load error"));

    // The second start hands over "Wakeup" and ends with 0, well before the send times out.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(TestEnv::run(app.program, {}, nullptr, 10000), 0);
    EXPECT_LT(t.elapsed(), 4000) << "the running instance acknowledged at once";
    EXPECT_TRUE(TestEnv::waitFor([&] { return app.log().contains("IPC message received: Wakeup"); }, 5000))
        << app.log().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // The update program's stop request ends it.
    EXPECT_EQ(stopRunningInstance(), 0);
    EXPECT_TRUE(first.waitForFinished(5000));
    EXPECT_TRUE(app.log().contains("IPC message received: Quit")) << app.log().toStdString();
}

TEST(InstanceProgram, StopEndsAnInstanceThatDoesNotListen)
{
    // A program called zentrel that never answers on the socket: only the forced stop helps.
    const QString folder = TestEnv::makeDir("hung");
    const QString fake = folder + "/zentrel";
    ASSERT_TRUE(QFile::copy("/bin/sleep", fake));
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::ExeOwner);
    QProcess hung;
    hung.start(fake, {"60"});
    ASSERT_TRUE(hung.waitForStarted(5000));
    EXPECT_TRUE(isProcessRunning("zentrel"));

    EXPECT_EQ(stopRunningInstance(), 0);
    EXPECT_TRUE(hung.waitForFinished(5000));
}
