// The whole chain with real programs: a server-side zentrel in an RDP session whose channel
// "ZENTREL" tools/vdphost serves, vdphost relaying it to a client-side zentrel's TCP endpoint,
// and that client's simulated STU pad driven through tools/stupad.py. Every program has HOME,
// runtime, data and temporary folders of its own. The server's desktop session is reported by
// a mocked logind, so that a session disconnect and reconnect reopen its channel.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <memory>

#include "MockLogind.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

const QString stupadScript = QStringLiteral(ZENTREL_SOURCE_DIR "/tools/stupad.py");
// Where the basic capture request puts its confirm button on the pad's 800 × 480 screen.
const QPoint confirmButton(112, 427);

// vdphost running until the object goes; its lines collected.
struct VdpHost {
    VdpHost(const QStringList& args, const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.start(VDPHOST_PATH, args);
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(waitForLine("listening ")) << output.toStdString();
    }
    ~VdpHost()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    bool waitForLine(const QByteArray& line, int timeoutMs = 20000)
    {
        return TestEnv::waitFor(
            [&] {
                output += process.readAllStandardOutput();
                return output.contains(line);
            },
            timeoutMs);
    }

    QProcess process;
    QByteArray output;
};

// The client side: client mode, the relay endpoint on its own port, one simulated STU-530.
struct ClientSide {
    ClientSide()
        : relayPort(TestEnv::freePort()),
          env(ZentrelUnderTest::privateEnvironment("client")),
          program("client-side",
                  QString("[common]\nvarnook_mode=client\n[channels]\nrelayPort=%1\n[signpad]\nstuSimulatorControl="
                          "true\nstuSimulatorPads=0xA5\n")
                      .arg(relayPort),
                  env)
    {
    }
    int stupad(const QStringList& args) const
    {
        QByteArray out;
        const QString socket = env.value("XDG_RUNTIME_DIR") + "/zentrel-stukit/control";
        return TestEnv::run("python3", QStringList{stupadScript, "--socket", socket} + args, &out, 30000);
    }

    quint16 relayPort;
    QProcessEnvironment env;
    ZentrelUnderTest program;
};

// The server side in an RDP session that the bridge at `folder` serves.
QProcessEnvironment serverEnvironment(const QString& folder)
{
    QProcessEnvironment env = ZentrelUnderTest::privateEnvironment("server");
    env.insert("ZENTREL_SESSION_PROTOCOL", "rdp");
    env.insert("ZENTREL_VDP_HOST", folder);
    return env;
}

bool waitForLog(const ZentrelUnderTest& side, const QString& text, int count = 1, int timeoutMs = 20000)
{
    return TestEnv::waitFor([&] { return side.log().count(text) >= count; }, timeoutMs);
}

// Whether `text` appears in the log after the count-th line holding `after`.
bool waitForLogAfter(const ZentrelUnderTest& side, const QString& after, int count, const QString& text,
                     int timeoutMs = 20000)
{
    return TestEnv::waitFor(
        [&] {
            const QString log = side.log();
            int at = -1;
            for (int n = 0; n < count; ++n) {
                at = log.indexOf(after, at + 1);
                if (at < 0)
                    return false;
            }
            return log.indexOf(text, at + after.size()) >= 0;
        },
        timeoutMs);
}

}  // namespace

// The handshake in both logs, the client's pad in the server's device list, and a capture asked
// of the server side (server mode: it forwards captures to its client) signed on the client's
// pad, the client's reply coming back as the server's.
TEST(BridgeEndToEnd, HandshakeDeviceListAndACaptureOnTheClientsPad)
{
    ClientSide client;
    const QString folder = TestEnv::root() + "/vdp-host";
    VdpHost host({"--folder", folder, "--port", QString::number(client.relayPort)},
                 ZentrelUnderTest::privateEnvironment("vdphost"));
    ZentrelUnderTest server("server-side", "[common]\nvarnook_mode=server\n", serverEnvironment(folder));

    EXPECT_TRUE(host.waitForLine("client link up")) << host.output.toStdString();
    EXPECT_TRUE(waitForLog(server, "Session protocol: RDP")) << server.log().toStdString();
    EXPECT_TRUE(waitForLog(client.program, "VC_STATE_CONNECTED received by client: RDP channel connected"))
        << client.program.log().toStdString();
    EXPECT_TRUE(waitForLog(server, "VC_STATE_CONNECTED received by server: Zentrel client connected"))
        << server.log().toStdString();
    EXPECT_TRUE(waitForLog(client.program, "ChangeMode to SplitMode::Both, SessionMode::ClientMode"));
    ASSERT_TRUE(waitForLog(server, "DEVICELIST received from remote location. Numb_of_devices: 1"))
        << server.log().toStdString();

    const QString body = TestEnv::writeFile(TestEnv::makeDir("capture-body") + "/body.json",
                                            TestEnv::readFile(ZENTREL_SOURCE_DIR "/tests/fixtures/capture/basic.json"));
    QProcess curl;
    curl.start("curl", {"-sSk", "--max-time", "90", "-H", "Content-Type: application/json", "--data-binary", "@" + body,
                        QString("https://127.0.0.1:%1/captureSignature").arg(server.port)});
    ASSERT_TRUE(waitForLog(client.program, "SignPadController::sign(): capturing", 1, 40000))
        << client.program.log().toStdString() << "\n--- server\n"
        << server.log().toStdString();
    EXPECT_EQ(client.stupad({"stroke", "1", ZENTREL_SOURCE_DIR "/tests/fixtures/pad/zigzag.json"}), 0);
    EXPECT_EQ(client.stupad({"tap", "1", QString::number(confirmButton.x()), QString::number(confirmButton.y())}), 0);
    ASSERT_TRUE(curl.waitForFinished(90000));
    const QByteArray reply = curl.readAllStandardOutput();
    const QJsonObject answer = QJsonDocument::fromJson(reply).object();
    EXPECT_EQ(answer.value("error").toInt(), 1) << reply.toStdString() << server.log().right(4000).toStdString();
    const QByteArray png =
        QByteArray::fromBase64(answer.value("signature").toObject().value("image").toString().toLatin1());
    EXPECT_TRUE(png.startsWith("\x89PNG")) << png.left(16).toHex().toStdString();
    EXPECT_EQ(answer.value("device_info").toObject().value("manufacturer").toString(), "WACOM");
    EXPECT_TRUE(client.program.log().contains("SYNCVIEW_CMD_HTTP_REQUEST: Executing serialized request."))
        << client.program.log().toStdString();
    EXPECT_FALSE(server.log().contains("SignPadController::sign(): capturing")) << "the server side captures nothing";
}

// The bridge ends the session after three writes of the server: the client side goes back to
// DesktopMode; the desktop session switched away and back makes the server open the channel
// again, announce itself anew and get its client back.
TEST(BridgeEndToEnd, DroppedSessionGoesToDesktopModeAndComesBack)
{
    MockLogind logind;
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(logind.addSession("c9"));
    ASSERT_TRUE(logind.setSession("c9", "Remote", true));
    ClientSide client;
    const QString folder = TestEnv::root() + "/vdp-host";
    VdpHost host({"--folder", folder, "--port", QString::number(client.relayPort), "--drop-after=3"},
                 ZentrelUnderTest::privateEnvironment("vdphost"));
    QProcessEnvironment env = serverEnvironment(folder);
    env.insert("XDG_SESSION_ID", "c9");
    ZentrelUnderTest server("server-side", "[common]\nvarnook_mode=server\n", env);

    EXPECT_TRUE(waitForLog(client.program, "ChangeMode to SplitMode::Both, SessionMode::ClientMode"))
        << client.program.log().toStdString();
    EXPECT_TRUE(host.waitForLine("dropped the server connection after 3 writes")) << host.output.toStdString();
    // The client starts in DesktopMode: the one that counts comes after its ClientMode.
    EXPECT_TRUE(waitForLogAfter(client.program, ", SessionMode::ClientMode", 1, ", SessionMode::DesktopMode"))
        << client.program.log().toStdString();

    ASSERT_TRUE(logind.setSession("c9", "Active", false));
    EXPECT_TRUE(waitForLog(server, "Session disconnected: Disconnect RDP protocol")) << server.log().toStdString();
    EXPECT_TRUE(waitForLog(server, "rdpProtocolDisconnect(): RDP channel disconnected."));
    ASSERT_TRUE(logind.setSession("c9", "Active", true));
    EXPECT_TRUE(waitForLog(server, "Session connected: Connect RDP protocol")) << server.log().toStdString();
    EXPECT_TRUE(waitForLog(client.program, "VC_STATE_CONNECTED received by client: RDP channel connected", 2))
        << client.program.log().toStdString();
    EXPECT_TRUE(waitForLogAfter(client.program, "VC_STATE_CONNECTED received by client: RDP channel connected", 2,
                                "ChangeMode to SplitMode::Both, SessionMode::ClientMode"))
        << client.program.log().toStdString();
    EXPECT_TRUE(waitForLog(server, "VC_STATE_CONNECTED received by server: Zentrel client connected", 3))
        << server.log().toStdString();
}
