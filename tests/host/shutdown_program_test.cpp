// The real zentrel asked to end while it works: a capture waiting on the (simulated) pad ends
// as the pad's Cancel ends it, its page gets that answer, and the program then ends cleanly and
// soon, whichever way it was asked; a second headless start leaves the running one running.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <functional>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "shared/QtLocalPeer.h"

namespace {

const QString captureBody = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json");

// How long a quitting program may take, from the request to its end.
constexpr qint64 quitLimitMs = 5000;

QString urlOf(const ZentrelUnderTest& app, const QString& path)
{
    const QString https = QString("https://127.0.0.1:%1/version").arg(app.port);
    const QString scheme = TestEnv::run("curl", {"-sfk", "--max-time", "10", https}) == 0 ? "https" : "http";
    return QString("%1://127.0.0.1:%2%3").arg(scheme).arg(app.port).arg(path);
}

// Waits for the program to end; how long that took from timer's start, -1 when it did not.
qint64 waitForEnd(ZentrelUnderTest& app, const QElapsedTimer& timer, int limitMs)
{
    if (!TestEnv::waitFor([&] { return app.process.state() == QProcess::NotRunning; }, limitMs))
        return -1;
    return timer.elapsed();
}

void expectCleanEnd(ZentrelUnderTest& app)
{
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    const QString log = app.log();
    EXPECT_TRUE(log.endsWith("Logging is stopped!\n")) << log.right(1500).toStdString();
    EXPECT_FALSE(log.contains("FATAL")) << log.toStdString();
}

}  // namespace

// The pad waits for the signer when the program is asked to end: by a signal (a logout, the
// service manager's stop, Ctrl-C) or by "Quit" from another program (the update program; the
// tray's Quit takes the same way).
TEST(ShutdownProgram, QuitDuringACaptureAnswersCancelThenEnds)
{
    const struct {
        const char* name;
        std::function<void(ZentrelUnderTest&)> ask;
    } table[] = {
        {"SIGTERM", [](ZentrelUnderTest& app) { ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGTERM), 0); }},
        {"SIGINT", [](ZentrelUnderTest& app) { ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGINT), 0); }},
        {"Quit",
         [](ZentrelUnderTest&) {
             QtLocalPeer peer(nullptr, QStringLiteral("zentrel"), false, 0);
             EXPECT_TRUE(peer.sendMessage(QStringLiteral("Quit"), 5000));
         }},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ZentrelUnderTest app(QString("quit-capture-") + row.name,
                             "[signpad]\nstuSimulatorControl=true\nstuSimulatorPads=0xA5\n");
        const QString control =
            QProcessEnvironment::systemEnvironment().value("XDG_RUNTIME_DIR") + "/zentrel-stukit/control";
        ASSERT_TRUE(TestEnv::waitFor([&] { return QFileInfo::exists(control); }, 5000));

        QProcess curl;
        curl.start("curl", {"-sSk", "--max-time", "60", "-H", "Content-Type: application/json", "--data-binary",
                            "@" + captureBody, urlOf(app, "/captureSignature")});
        ASSERT_TRUE(curl.waitForStarted(10000));
        ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("SignPadController::sign(): capturing"); }, 20000))
            << app.log().toStdString();

        QElapsedTimer timer;
        timer.start();
        row.ask(app);
        ASSERT_TRUE(curl.waitForFinished(quitLimitMs + 5000));
        const QByteArray reply = curl.readAllStandardOutput();
        const QJsonObject answer = QJsonDocument::fromJson(reply).object();
        EXPECT_EQ(answer.value("error").toInt(-99), 0)
            << reply.toStdString() << curl.readAllStandardError().toStdString();
        EXPECT_EQ(answer.value("errorMessage").toString(), "Signing cancelled");

        const qint64 took = waitForEnd(app, timer, int(quitLimitMs) + 20000);
        ASSERT_GE(took, 0) << app.log().right(3000).toStdString();
        EXPECT_LT(took, quitLimitMs) << app.log().right(3000).toStdString();
        expectCleanEnd(app);
        EXPECT_FALSE(QFileInfo::exists(control));
    }
}

// A second start of a service without a display (as scripts/run starts it) wakes the running
// one, which must not try for a rendering path the display-less platform does not have: it
// stays up and keeps answering.
TEST(ShutdownProgram, SecondHeadlessStartLeavesTheFirstRunning)
{
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("headless");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QT_QUICK_BACKEND");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    ZentrelUnderTest app("headless", QString(), env);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(app.program, QStringList());
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(TestEnv::waitFor([&] { return app.log().contains("IPC message received: Wakeup"); }, 5000))
        << app.log().toStdString();

    // Whatever the wake-up opened has had its time to fail.
    TestEnv::processEventsFor(5000);
    EXPECT_EQ(app.process.state(), QProcess::Running) << app.log().right(3000).toStdString();
    EXPECT_EQ(TestEnv::run("curl", {"-sfk", "--max-time", "10", urlOf(app, "/version")}, nullptr, 15000), 0);

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGTERM), 0);
    ASSERT_GE(waitForEnd(app, timer, 20000), 0);
    expectCleanEnd(app);
}

// Every working mode ends soon and cleanly on either request, with its session channels (the
// client side's relay endpoint, the server side's wait for a peer) and command backend.
TEST(ShutdownProgram, EveryModeEndsSoonOnEitherRequest)
{
    for (const char* mode : {"desktop", "server", "client"}) {
        for (const bool bySignal : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (bySignal ? " SIGTERM" : " Quit"));
            ZentrelUnderTest app(
                QString("mode-%1-%2").arg(mode).arg(bySignal ? "signal" : "quit"),
                QString("[common]\nvarnook_mode=%1\n[channels]\nrelayPort=%2\n").arg(mode).arg(TestEnv::freePort()));
            // Its session channels are up.
            TestEnv::processEventsFor(1000);
            QElapsedTimer timer;
            timer.start();
            if (bySignal) {
                ASSERT_EQ(::kill(pid_t(app.process.processId()), SIGTERM), 0);
            } else {
                QtLocalPeer peer(nullptr, QStringLiteral("zentrel"), false, 0);
                EXPECT_TRUE(peer.sendMessage(QStringLiteral("Quit"), 5000));
            }
            const qint64 took = waitForEnd(app, timer, int(quitLimitMs) + 20000);
            ASSERT_GE(took, 0) << app.log().right(3000).toStdString();
            EXPECT_LT(took, quitLimitMs) << app.log().right(3000).toStdString();
            expectCleanEnd(app);
        }
    }
}
