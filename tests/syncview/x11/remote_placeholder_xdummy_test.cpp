// The placeholder of a remote session's preview, end to end with real programs on one Xorg
// server with two outputs (tools/xdummy-run, the right one a pen display): a client-side zentrel
// (console, varnook_mode=client) whose display window stands on the pen display, and a
// server-side zentrel (varnook_mode=server) in an "ICA session" whose channel tools/vcpeer.py
// relays to the client's TCP endpoint. When the client's display changes size, the server's
// placeholder takes the size of the client's preview.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <memory>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

const QString vcpeerScript = QStringLiteral(ZENTREL_SOURCE_DIR "/tools/vcpeer.py");

// The X window of the client's display window.
QString displayWindowId()
{
    QByteArray out;
    TestEnv::run("xdotool", {"search", "--name", "ZENTREL - Display"}, &out, 10000);
    return QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts).value(0);
}

TEST(RemotePlaceholder, TakesTheSizeOfTheClientsPreview)
{
    const quint16 relayPort = TestEnv::freePort();
    // The client takes the pen display as detected (the override), so its display is placed,
    // and shows its preview as a window of its own (not as a mirror of the display).
    ZentrelUnderTest client("placeholder-client",
                            QString("[common]\nvarnook_mode=client\ndisplayDTUOverride=true\nuseMirror=false\n"
                                    "[channels]\nrelayPort=%1\n")
                                .arg(relayPort),
                            ZentrelUnderTest::privateEnvironment("client"));
    const QString icaHost = TestEnv::makeDir("ica-host");
    QProcess relay;
    relay.setProcessChannelMode(QProcess::MergedChannels);
    relay.start("python3", {vcpeerScript, "--relay-ica", icaHost, "--port", QString::number(relayPort)});
    ASSERT_TRUE(relay.waitForStarted(10000));
    QByteArray relayOutput;
    ASSERT_TRUE(
        TestEnv::waitFor([&] { return (relayOutput += relay.readAll()).contains("channel CTXFTH served"); }, 10000));
    QProcessEnvironment serverEnv = ZentrelUnderTest::privateEnvironment("server");
    serverEnv.insert("ZENTREL_SESSION_PROTOCOL", "ica");
    serverEnv.insert("ZENTREL_ICA_HOST", icaHost);
    ZentrelUnderTest server("placeholder-server", "[common]\nvarnook_mode=server\n", serverEnv);
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            return client.log().contains("VC_STATE_CONNECTED received by client") &&
                   server.log().contains("VC_STATE_CONNECTED received by server");
        },
        20000))
        << server.log().toStdString();
    ASSERT_TRUE(TestEnv::waitFor([&] { return server.log().contains("Creating FakeMasterWindow"); }, 10000))
        << server.log().toStdString();
    ASSERT_TRUE(TestEnv::waitFor([&] { return client.log().contains("SlaveWindow::setScreenPosition()"); }, 10000))
        << client.log().toStdString();
    TestEnv::processEventsFor(1000);

    // The client's display window is given another size (as a user or window manager may).
    const QString display = displayWindowId();
    ASSERT_FALSE(display.isEmpty());
    ASSERT_EQ(TestEnv::run("xdotool", {"windowsize", display, "1000", "600"}), 0);

    // The server's placeholder is 25 pixels narrower than a preview on its 1920 x 1080 screen 0
    // (0.7 x 1920 = 1344): 1319 wide, scaled to the display's 1000 x 600.
    EXPECT_TRUE(
        TestEnv::waitFor([&] { return client.log().contains("Setting FakeMasterWindow size from local side"); }, 10000))
        << client.log().split('\n').filter(QRegularExpression("Window|Display")).join('\n').toStdString() << "\nwindow "
        << display.toStdString();
    EXPECT_TRUE(TestEnv::waitFor(
        [&] { return server.log().contains("FakeMasterWindow::api_adaptSize: size/mySize: 1000,600 / 1319,791"); },
        10000))
        << server.log().toStdString();
    relay.kill();
    relay.waitForFinished(5000);
}

}  // namespace
