// A start of zentrel on the desktop that cannot serve: the reason in a message box (a start
// from the session's autostart has no terminal), and on standard error.
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include "GuiTestSupport.h"
#include "TestEnv.h"

// Occupies a loopback port inside the test process and starts a private copy of zentrel whose ini
// file names only that port. The failure is then followed to its end from outside: a visible
// window, a process that is still running, a key press for OK, exit code 1. The holder keeps
// listening throughout, and its port number is also part of the message expected on standard
// error.
TEST(StartFailure, PortsHeldByAnotherProgramAreShownInAMessageBox)
{
    QTcpServer holder;
    // No port is given, so the system picks a free one; serverPort() carries it into the ini file
    // and the expected text.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    const QString folder = TestEnv::makeDir("program");
    ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), folder + "/zentrel"));
    QFile::setPermissions(folder + "/zentrel", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TestEnv::writeFile(folder + "/zentrel.ini",
                       "[logging]\nfileName=" + folder.toUtf8() +
                           "/zentrel.log\n[listener]\nports=" + QByteArray::number(holder.serverPort()) + "\n");

    QProcess zentrel;
    zentrel.start(folder + "/zentrel", {"-intray"});
    ASSERT_TRUE(zentrel.waitForStarted(10000));
    QByteArray windows;
    // Also ends when the process does, so an early exit is reported by the next check instead of
    // using up the 20 seconds.
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            windows.clear();
            TestEnv::run("xdotool", {"search", "--onlyvisible", "--name", "ZENTREL"}, &windows, 5000);
            return !windows.trimmed().isEmpty() || zentrel.state() == QProcess::NotRunning;
        },
        20000));
    ASSERT_FALSE(windows.trimmed().isEmpty()) << "no message box; the program ended with " << zentrel.exitCode() << ": "
                                              << zentrel.readAllStandardError().constData();
    TestEnv::processEventsFor(300);
    GuiTest::screenshot("start-failure-ports-held");
    // The box waits for its OK.
    EXPECT_EQ(zentrel.state(), QProcess::Running);
    const QString box = QString::fromLatin1(windows.trimmed().split('\n').first());
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            // Repeated on each try, as a key sent before the box has the focus can be lost.
            GuiTest::xdotool({"windowactivate", "--sync", box});
            GuiTest::xdotool({"key", "--window", box, "Return"});
            return TestEnv::processEnded(zentrel, 500);
        },
        15000));
    EXPECT_EQ(zentrel.exitCode(), 1);
    const QString err = QString::fromUtf8(zentrel.readAllStandardError());
    EXPECT_TRUE(err.contains("zentrel: Cannot start: port " + QString::number(holder.serverPort()) +
                             " on 127.0.0.1 is held by another program"))
        << err.toStdString();
}
