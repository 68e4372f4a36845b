// The real zentrel program lists a pen display when the INI names a pen-tablet provider: the
// service starts the pad library itself, as the pad tool does.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include "ServiceGet.h"
#include "TestEnv.h"

// Runs a copy of the program in a folder of its own, with the INI beside it, and asks it over HTTP
// for its devices. The port is picked free for this run and written into the INI.
TEST(PenDisplayService, TheProviderInTheIniListsAPenDisplay)
{
    const QString folder = TestEnv::makeDir("pen-display-service");
    const QString program = folder + "/zentrel";
    ASSERT_TRUE(QFile::copy(TestEnv::builtProgram("zentrel"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString logFile = folder + "/zentrel.log";
    const quint16 port = TestEnv::freePort();
    TestEnv::writeFile(folder + "/zentrel.ini", QString("[logging]\nfileName=%1\n[listener]\nports=%2\n"
                                                        "[wintab]\nprovider=%3\nxtestPenExtents=25631,14405,1023\n")
                                                    .arg(logFile)
                                                    .arg(port)
                                                    .arg(ZENTREL_WINTAB_XINPUT)
                                                    .toUtf8());
    // Reads the file anew at each call, so the waits below see lines as they are added.
    auto log = [&] { return QString::fromLocal8Bit(TestEnv::readFile(logFile)); };

    QProcess zentrel;
    // The child gets exactly this environment; starting from the system's own keeps DISPLAY and
    // the rest.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZENTREL_ALLOW_ROOT", "1");
    zentrel.setProcessEnvironment(env);
    zentrel.start(program, {"-intray"});
    ASSERT_TRUE(zentrel.waitForStarted(10000));
    ASSERT_TRUE(TestEnv::waitFor([&] { return log().contains("Application has started"); }, 30000))
        << log().toStdString();

    QStringList devices;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            const QByteArray out = TestEnv::serviceGet(port, "/version");
            // Cleared on each try, so a failure prints the last answer only. An empty or broken
            // reply parses to no devices and the wait goes on.
            devices.clear();
            for (const QJsonValue& device : QJsonDocument::fromJson(out).object().value("devices").toArray())
                devices << device.toString();
            return devices.contains("DTU");
        },
        20000))
        << devices.join(',').toStdString() << "\n"
        << log().toStdString();
    EXPECT_FALSE(log().contains("Wintab dll is not loaded"));

    zentrel.terminate();
    // EXPECT and not ASSERT: after a timeout the test must still reach the kill below.
    EXPECT_TRUE(TestEnv::waitFor([&] { return zentrel.state() == QProcess::NotRunning; }, 30000));
    if (zentrel.state() != QProcess::NotRunning) {
        zentrel.kill();
        zentrel.waitForFinished(5000);
    }
    // Read only after the process has ended, when this line must be the last one in the log.
    EXPECT_TRUE(log().endsWith("Logging is stopped!\n")) << log().right(400).toStdString();
}
