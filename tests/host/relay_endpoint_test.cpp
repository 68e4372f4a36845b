// The relay's TCP endpoint of a real client-side zentrel, with tools/vcpeer.py in the role of
// the Citrix client relay and the server behind it, and a simulated STU pad driven through
// tools/stupad.py: the connect handshake, the pad list, a pad served on a dynamic channel, the
// peers refused, and the way back to DesktopMode and up again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include "ServiceGet.h"
#include "TestEnv.h"
#include "ZentrelUnderTest.h"

namespace {

const QString vcpeer = QStringLiteral(ZENTREL_SOURCE_DIR "/tools/vcpeer.py");

// The relay port, taken before the program that listens on it starts.
struct RelayPort {
    quint16 relayPort = TestEnv::freePort();
};

// A client-mode zentrel of its own with the pad simulator's control socket.
struct ClientSide : RelayPort, ZentrelUnderTest {
    // channelKeys: further keys of the group "channels".
    explicit ClientSide(const QString& channelKeys = QString())
        : ZentrelUnderTest("client-side", relayIni(relayPort, channelKeys))
    {
    }

    static QString relayIni(quint16 relayPort, const QString& channelKeys)
    {
        return QString(
                   "[common]\nvarnook_mode=client\n[channels]\nrelayPort=%1\n%2[signpad]\nstuSimulatorControl=true\n")
            .arg(relayPort)
            .arg(channelKeys);
    }

    // The program's resident memory in KiB.
    long residentKiB() const
    {
        const QString status =
            QString::fromUtf8(TestEnv::readFile(QString("/proc/%1/status").arg(process.processId())));
        const QRegularExpressionMatch m = QRegularExpression("VmRSS:\\s+(\\d+) kB").match(status);
        return m.hasMatch() ? m.captured(1).toLong() : -1;
    }

    // Plugs a simulated STU-530 and waits until the program lists it; its pad number.
    int plugPad()
    {
        QByteArray out;
        TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tools/stupad.py", "plug", "0xA5"}, &out, 30000);
        const int pad = QJsonDocument::fromJson(out).object().value("pad").toInt(-1);
        EXPECT_GE(pad, 0) << out.toStdString();
        EXPECT_TRUE(TestEnv::waitFor(
            [&] {
                const QByteArray version = TestEnv::serviceGet(port, "/version");
                return QJsonDocument::fromJson(version).object().value("devices").toArray().size() >= 2;
            },
            15000));
        return pad;
    }

    // One vcpeer run to its end: its exit code and lines.
    int peer(const QStringList& args, QStringList* lines, const QString& runAs = QString()) const
    {
        QStringList command = QStringList{vcpeer, "--port", QString::number(relayPort)} + args;
        QString program = "python3";
        if (!runAs.isEmpty()) {
            command = QStringList{"--reuid=" + runAs, "--regid=nogroup", "--clear-groups", pythonPath(), runAsCopy()} +
                      command.mid(1);
            program = "setpriv";
        }
        QByteArray out;
        const int code = TestEnv::run(program, command, &out, 30000);
        *lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        return code;
    }

    // The interpreter by its real path and a copy of the peer script that another account can read.
    static QString pythonPath() { return QStandardPaths::findExecutable("python3", {"/usr/bin", "/bin"}); }
    QString runAsCopy() const
    {
        const QString dir = QDir::tempPath() + "/zentrel-vcpeer-" + QString::number(::getpid());
        QDir().mkpath(dir);
        QFile::setPermissions(
            dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const QString copy = dir + "/vcpeer.py";
        QFile::remove(copy);
        QFile::copy(vcpeer, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadOther);
        return copy;
    }
};

// A vcpeer run in the background, read until it prints `line` as a whole line (or ends): "inking\n"
// is not the end of "send ... enable inking"; false when it ended first.
bool startPeer(QProcess& peer, const QStringList& args, const QByteArray& line, QByteArray* out, int waitMs = 30000)
{
    peer.start("python3", QStringList{vcpeer} + args);
    const auto printed = [&] { return ('\n' + *out).contains('\n' + line); };
    TestEnv::waitFor(
        [&] {
            *out += peer.readAllStandardOutput();
            return printed() || peer.state() == QProcess::NotRunning;
        },
        waitMs);
    return printed();
}

// The port vcpeer connected from.
QString ownPort(const QStringList& lines)
{
    const QRegularExpressionMatch m = QRegularExpression("^connected from port (\\d+)$").match(lines.value(0));
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

// The server's two ways into the handshake, the type-4 answer and the device list of 76-byte
// records; every reply carries the relay's own port as uRemoteId.
TEST(RelayEndpoint, HandshakeVariantsAndTheClientsPadList)
{
    ClientSide client;
    client.plugPad();
    const struct {
        const char* how;
        QStringList expected;
    } cases[] = {
        {"--handshake",
         {"recv id=0 remote=%1 type=3 text=Zentrel client connected to TCP Socket.",
          "send id=0 remote=%1 type=4 text=Zentrel server connected", "send id=0 type=0 device list request",
          "devices: 1 (records of 76 bytes)"}},
        {"--announce",
         {"send id=0 type=3 text=Zentrel server connected to Citrix channel",
          "recv id=0 remote=%1 type=3 text=Zentrel client connected to TCP Socket.",
          "recv id=0 remote=%1 type=3 text=Zentrel client connected",
          "send id=0 remote=%1 type=4 text=Zentrel server connected", "send id=0 type=0 device list request",
          "devices: 1 (records of 76 bytes)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QStringList lines;
        ASSERT_EQ(client.peer({c.how}, &lines), 0) << lines.join('\n').toStdString();
        const QString port = ownPort(lines);
        ASSERT_FALSE(port.isEmpty());
        QStringList expected;
        for (const QString& line : c.expected)
            expected << (line.contains("%1") ? line.arg(port) : line);
        EXPECT_EQ(lines.mid(1, expected.size()).join('\n').toStdString(), expected.join('\n').toStdString());
        EXPECT_TRUE(QRegularExpression("^  device type=1 instance=\\d+ STU_530 800x480 serial A5SIM00000001$")
                        .match(lines.value(expected.size() + 1))
                        .hasMatch())
            << lines.join('\n').toStdString();
    }
    // The client side went into ClientMode on type 4 and back to DesktopMode when the relay left.
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            const QString log = client.log();
            return log.contains("ChangeMode to SplitMode::Both, SessionMode::ClientMode") &&
                   log.contains("VC_STATE_CONNECTED received by client: Zentrel server connected to Citrix channel");
        },
        5000))
        << client.log().toStdString();
}

// Command 6 on channel 10001 opens the client's pad as the stub of that channel: notification 3
// on the command channel, then the strokes on the pad reach the peer as pen points.
TEST(RelayEndpoint, ServesThePadOnADynamicChannel)
{
    ClientSide client;
    const int pad = client.plugPad();
    QProcess peer;
    QByteArray out;
    // Opening the pad takes a moment, and many of them on a busy machine: the peer waits for
    // each answer up to a minute.
    ASSERT_TRUE(startPeer(
        peer,
        {"--port", QString::number(client.relayPort), "--handshake", "--connect-pad", "--pens", "3", "--timeout", "60"},
        "inking\n", &out, 90000))
        << out.toStdString();
    EXPECT_TRUE(out.contains("recv id=0 remote=0 type=0 notification 3\n")) << out.toStdString();

    const QString stroke = TestEnv::writeFile(TestEnv::root() + "/stroke.json",
                                              "{\"points\": [[100,100],[150,120],[200,140],[250,160],[300,180]]}");
    EXPECT_EQ(TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tools/stupad.py", "stroke", QString::number(pad), stroke}),
              0);
    ASSERT_TRUE(peer.waitForFinished(90000));
    out += peer.readAllStandardOutput();
    EXPECT_EQ(peer.exitCode(), 0) << out.toStdString();
    EXPECT_GE(out.count("recv id=10001 remote=0 type=0 pen "), 3) << out.toStdString();
    EXPECT_TRUE(QRegularExpression("pen \\d+\\.0,\\d+\\.0 pressure \\d+ touching").match(QString(out)).hasMatch());
    EXPECT_TRUE(TestEnv::waitFor(
        [&] { return client.log().contains("Connect request recived on dynamic channel 10001"); }, 5000));
}

// In ClientMode the client sends its list again, unasked, whenever its pads change: the peer
// decodes the 76-byte records of a pad plugged in, and an empty list when it is gone.
TEST(RelayEndpoint, ClientSendsItsChangedPadListUnasked)
{
    ClientSide client;
    QProcess peer;
    QByteArray out;
    ASSERT_TRUE(startPeer(peer, {"--port", QString::number(client.relayPort), "--handshake", "--hold", "-1"},
                          "holding\n", &out))
        << out.toStdString();
    EXPECT_TRUE(out.contains("devices: 0 (records of 76 bytes)\n")) << out.toStdString();
    auto follow = [&](const QByteArray& line) {
        return TestEnv::waitFor(
            [&] {
                out += peer.readAllStandardOutput();
                return out.contains(line);
            },
            15000);
    };

    const int pad = client.plugPad();
    ASSERT_TRUE(follow("devices: 1 (records of 76 bytes)\n")) << out.toStdString();
    const int from = out.indexOf("recv id=0 remote=0 type=0 device list of 1\n");
    ASSERT_GE(from, 0) << out.toStdString();
    const QString listed = QString::fromUtf8(out.mid(from)).section('\n', 2, 2);
    EXPECT_TRUE(
        QRegularExpression("^  device type=1 instance=\\d+ STU_530 800x480 serial A5SIM\\d+$").match(listed).hasMatch())
        << out.toStdString();

    EXPECT_EQ(TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tools/stupad.py", "unplug", QString::number(pad)}), 0);
    EXPECT_TRUE(follow("recv id=0 remote=0 type=0 device list of 0\ndevices: 0 (records of 76 bytes)\n"))
        << out.toStdString();
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(10000));
    TestEnv::processEventsFor(1500);  // the log's flush timer
    // (A pad found again by a further pass counts as a change: it may go out more than once.)
    EXPECT_GE(client.log().count("Sending device list to remote side (to master)"), 2) << client.log().toStdString();
}

// Only one relay of this user on 127.0.0.1 is served, and only while its packets keep within the
// limit; the others are closed before anything of theirs is read. The served one goes on.
TEST(RelayEndpoint, RefusesOtherPeersAndAbsurdLengths)
{
    ClientSide client;
    QProcess first;
    QByteArray firstOut;
    ASSERT_TRUE(startPeer(first, {"--port", QString::number(client.relayPort), "--handshake", "--hold", "-1"},
                          "holding\n", &firstOut))
        << firstOut.toStdString();

    const bool root =
        ::geteuid() == 0 && !ClientSide::pythonPath().isEmpty() && !QStandardPaths::findExecutable("setpriv").isEmpty();
    const struct {
        const char* name;
        QStringList args;
        QString runAs;
        const char* logged;
    } cases[] = {
        {"a second connection", {"--probe"}, {}, " because connection (from Linkward) already exists."},
        {"from 127.0.0.2", {"--bind", "127.0.0.2", "--probe"}, {}, ": only 127.0.0.1 is served"},
        {"another user", {"--probe"}, "nobody", ": its socket belongs to uid 65534, not this user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runAs.isEmpty() && !root) {
            std::printf("skipped: another user needs root and setpriv\n");
            continue;
        }
        QStringList lines;
        EXPECT_EQ(client.peer(c.args, &lines, c.runAs), 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.value(1), "closed") << lines.join('\n').toStdString();
        const QString port = ownPort(lines);
        EXPECT_TRUE(TestEnv::waitFor([&] { return client.log().contains(":" + port + c.logged); }, 5000))
            << client.log().toStdString();
    }
    // The served relay was not disturbed: it is still connected and nobody else reached the root.
    firstOut += first.readAllStandardOutput();
    EXPECT_FALSE(firstOut.contains("closed")) << firstOut.toStdString();
    EXPECT_EQ(client.log().count("VCTcpVarnookServer: New connection from"), 1);
    first.closeWriteChannel();  // vcpeer lets go when its input ends
    ASSERT_TRUE(first.waitForFinished(10000));

    // A header announcing more than the packet limit ends the link.
    QStringList lines;
    EXPECT_EQ(client.peer({"--handshake", "--send-length", "4294967295"}, &lines), 0);
    EXPECT_EQ(lines.last(), "closed") << lines.join('\n').toStdString();
    EXPECT_TRUE(TestEnv::waitFor(
        [&] { return client.log().contains("announced a packet of 4294967295 bytes, more than 16777216: closing"); },
        5000));
}

// When the relay leaves, the command channel reads "Channel disconnected" and the side returns to
// DesktopMode; the next relay is served as the first was (the root is connected again).
TEST(RelayEndpoint, CloseReturnsToDesktopModeAndAReconnectWorksAgain)
{
    ClientSide client;
    client.plugPad();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        QStringList lines;
        ASSERT_EQ(client.peer({"--handshake"}, &lines), 0) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("devices: 1 (records of 76 bytes)")) << lines.join('\n').toStdString();
        const QString port = ownPort(lines);
        EXPECT_TRUE(TestEnv::waitFor(
            [&] {
                const QString log = client.log();
                return log.contains("Client disconnected: 127.0.0.1:" + port) &&
                       log.count(
                           "VC_STATE_TERMINATED/VC_STATE_DISCONNECTED received by command channel: Channel "
                           "disconnected") == round;
            },
            5000))
            << client.log().toStdString();
    }
    TestEnv::processEventsFor(1500);  // the log's flush timer
    const QString log = client.log();
    const QStringList modes = log.split('\n')
                                  .filter("ChangeMode to SplitMode::")
                                  .replaceInStrings(QRegularExpression(".*SessionMode::(\\w+).*"), "\\1");
    EXPECT_EQ(modes.join(' '), "DesktopMode ClientMode DesktopMode ClientMode DesktopMode") << log.toStdString();
}

// A relay that floods packets nobody reads, for the root channel itself and for a channel
// nobody opens: what is kept of them stays within "maxParkedBytes", one log line tells of the
// flood, the program's memory stays flat and the link goes on serving.
TEST(RelayEndpoint, AFloodForTheRootAndUnopenedChannelsKeepsMemoryFlat)
{
    ClientSide client("maxParkedBytes=4194304\n");
    QStringList lines;
    ASSERT_EQ(client.peer({"--handshake"}, &lines), 0) << lines.join('\n').toStdString();
    const long before = client.residentKiB();
    ASSERT_GT(before, 0);
    ASSERT_EQ(client.peer({"--handshake", "--flood", "128", "--timeout", "60"}, &lines), 0)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("flooded 128 MiB")) << lines.join('\n').toStdString();
    const long grown = client.residentKiB() - before;
    EXPECT_LT(grown, 40 * 1024) << "resident memory grew by " << grown << " KiB";
    TestEnv::processEventsFor(1500);  // the log's flush timer
    EXPECT_EQ(client.log().count("VirtualChannel 65535: packets for channels not opened exceed 4194304 bytes"), 1)
        << client.log().toStdString();
}
