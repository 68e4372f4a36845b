// The control socket of the simulated STU pads in the real zentrel program: absent unless the
// INI asks for it, then a 0600 socket in a 0700 folder of this user that plugs pads and
// answers with their screens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include "ServiceGet.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "shared/RunningProgram.h"

namespace {

struct Program : ZentrelUnderTest {
    explicit Program(bool control)
        : ZentrelUnderTest(control ? "with-control" : "without-control",
                           control ? "[signpad]\nstuSimulatorControl=true\n" : "")
    {
    }

    // The devices "/version" lists.
    QStringList devices() const
    {
        const QByteArray out = TestEnv::serviceGet(port, "/version");
        QStringList names;
        for (const QJsonValue& device : QJsonDocument::fromJson(out).object().value("devices").toArray())
            names << device.toString();
        return names;
    }
};

QString socketFolder()
{
    return QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR") + "/zentrel-stukit";
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : ~0u;
}

// One command through tools/stupad.py; its answer.
QJsonObject stupad(const QStringList& args, int* exitCode = nullptr)
{
    QByteArray out;
    const int code = TestEnv::run("python3", QStringList{ZENTREL_SOURCE_DIR "/tools/stupad.py"} + args, &out, 30000);
    if (exitCode)
        *exitCode = code;
    return QJsonDocument::fromJson(out).object();
}

}  // namespace

TEST(StuControl, OffUnlessTheIniEnablesIt)
{
    Program app(false);
    EXPECT_FALSE(QFileInfo::exists(socketFolder() + "/control"));
    EXPECT_FALSE(app.log().contains("control socket"));
}

TEST(StuControl, PrivateSocketPlugsPadsAndShowsTheirScreens)
{
    QDir(socketFolder()).removeRecursively();
    Program app(true);
    const QString socket = socketFolder() + "/control";
    ASSERT_TRUE(TestEnv::waitFor([&] { return QFileInfo::exists(socket); }, 5000)) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains("STU pad simulator: control socket " + socket));
    EXPECT_EQ(modeOf(socket), 0600);
    EXPECT_EQ(modeOf(socketFolder()), 0700);

    int code = -1;
    const QJsonObject plugged = stupad({"plug", "0xA5"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(plugged.value("ok").toBool());
    const QString pad = QString::number(plugged.value("pad").toInt());
    const QString png = TestEnv::root() + "/screen.png";
    EXPECT_TRUE(stupad({"screen", pad, png}).value("ok").toBool());
    QByteArray dims;
    EXPECT_EQ(TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tests/signpad/png_tool.py", "read", png}, &dims), 0);
    EXPECT_TRUE(dims.startsWith("800 480\n"));

    // Bad requests are answered, not obeyed.
    const QJsonObject unknown = stupad({"plug", "0x99"}, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(unknown.value("error").toString(), "unknown model");
    EXPECT_EQ(stupad({"raw", "not json"}).value("error").toString(), "not a JSON object");
    EXPECT_EQ(stupad({"unplug", "99"}).value("error").toString(), "no such pad");

    EXPECT_EQ(stopRunningInstance(), 0);
    ASSERT_TRUE(app.process.waitForFinished(10000));
    EXPECT_FALSE(QFileInfo::exists(socket));  // removed on the way out
}

// A simulated pad comes and goes without any device notification of the system: the pad kit
// reports it, and the device list follows it out as well as in.
TEST(StuControl, PadsAreFollowedOutAsWellAsIn)
{
    QDir(socketFolder()).removeRecursively();
    Program app(true);
    ASSERT_TRUE(TestEnv::waitFor([&] { return QFileInfo::exists(socketFolder() + "/control"); }, 5000));
    const QStringList without = app.devices();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first plug" : "plugged again");
        const QJsonObject plugged = stupad({"plug", "0xA5"});
        ASSERT_TRUE(plugged.value("ok").toBool());
        EXPECT_TRUE(TestEnv::waitFor([&] { return app.devices().size() == without.size() + 1; }, 10000))
            << app.devices().join(',').toStdString();
        EXPECT_TRUE(stupad({"unplug", QString::number(plugged.value("pad").toInt())}).value("ok").toBool());
        EXPECT_TRUE(TestEnv::waitFor([&] { return app.devices() == without; }, 10000))
            << app.devices().join(',').toStdString();
    }
    // Rescans and requests leave no line each: a client closing its connection is no error,
    // and the missing pen-display provider was told once.
    TestEnv::processEventsFor(6000);
    const QString log = app.log();
    EXPECT_FALSE(log.contains("CRITICAL RemoteHostClosedError")) << log.toStdString();
    EXPECT_FALSE(log.contains("Wintab dll is not loaded")) << log.toStdString();
    EXPECT_EQ(log.count("Could not load Wintab32.dll"), 1) << log.toStdString();
}
