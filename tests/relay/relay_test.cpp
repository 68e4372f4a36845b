// The relay library: its entry points called in-process as a client host calls them, its
// exports, and the whole chain with real programs: a server-side zentrel in a Citrix session
// whose channel "CTXFTH" tools/ctxhost serves, ctxhost with libMoravane.so, and a client-side
// zentrel that the relay reaches over TCP. Every program gets a HOME, runtime, data and
// temporary folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstring>
#include <memory>
#include <vector>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "platform/vchannel/ClientDriver.h"
#include "platform/vchannel/DriverModule.h"

namespace VC = Platform::VChannel;

namespace {

// ctxhost running until the object goes; its lines collected.
struct CtxHost {
    CtxHost(const QStringList& args, const QProcessEnvironment& env) : env(env)
    {
        process.setProcessEnvironment(env);
        process.start(CTXHOST_PATH, args);
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(waitForLine("driver open rc=0")) << output.toStdString();
    }
    ~CtxHost()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    bool waitForLine(const QByteArray& line, int timeoutMs = 15000)
    {
        return TestEnv::waitFor(
            [&] {
                output += process.readAllStandardOutput();
                return output.contains(line);
            },
            timeoutMs);
    }
    QString relayLog() const
    {
        return QString::fromUtf8(TestEnv::readFile(env.value("XDG_DATA_HOME") + "/TORVEX/Zentrel/logs/linkward.log"));
    }

    QProcessEnvironment env;
    QProcess process;
    QByteArray output;
};

QString clientIni(quint16 relayPort)
{
    return QString("[common]\nvarnook_mode=client\n[channels]\nrelayPort=%1\n").arg(relayPort);
}

QProcessEnvironment serverEnvironment(const QString& hostFolder)
{
    QProcessEnvironment env = privateEnvironment("server");
    env.insert("ZENTREL_SESSION_PROTOCOL", "ica");
    env.insert("ZENTREL_ICA_HOST", hostFolder);
    return env;
}

const QString serverIni = "[common]\nvarnook_mode=server\n";

bool waitForOutput(QProcess& process, const QByteArray& line, QByteArray* out, int timeoutMs = 20000)
{
    TestEnv::waitFor(
        [&] {
            *out += process.readAllStandardOutput();
            return out->contains(line) || process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    *out += process.readAllStandardOutput();
    return out->contains(line);
}

bool waitForLog(const ZentrelUnderTest& side, const QString& text, int count = 1, int timeoutMs = 20000)
{
    return TestEnv::waitFor([&] { return side.log().count(text) >= count; }, timeoutMs);
}

const QString channelPeer = QStringLiteral(TEST_SOURCE_DIR "/channel_peer.py");

// channel_peer.py in the background until its output holds `line`; false when it ended first.
bool startPeer(QProcess& peer, const QStringList& args, const QByteArray& line, QByteArray* out)
{
    peer.start("python3", QStringList{channelPeer} + args);
    return waitForOutput(peer, line, out);
}

// A host's answers for the in-process calls: nothing is ever asked of it there.
int noHost(void*, int, VC::InformationRequest*, std::uint16_t)
{
    return VC::ClientErrorBufferTooSmall;
}

}  // namespace

// The module exports Load alone and needs no Qt library.
TEST(Moravane, ExportsOnlyLoadAndNeedsNoQt)
{
    QByteArray out;
    ASSERT_EQ(TestEnv::run("nm", {"-D", "--defined-only", MORAVANE_PATH}, &out), 0);
    const QStringList symbols = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(symbols.size(), 1) << out.toStdString();
    EXPECT_TRUE(symbols.first().endsWith(" T Load")) << out.toStdString();
    out.clear();
    ASSERT_EQ(TestEnv::run("ldd", {MORAVANE_PATH}, &out), 0);
    EXPECT_FALSE(out.contains("libQt")) << out.toStdString();
}

// Load hands out the entry points; DriverInfo's 50-byte record, the poll that sends nothing and
// the last error, called as a client calls them.
TEST(Moravane, EntryPointsAnswerAsTheClientExpects)
{
    VC::DriverModule module;
    std::string error;
    ASSERT_TRUE(module.load(MORAVANE_PATH, &error)) << error;
    VC::DriverLink link;
    link.hostCall = noHost;
    ASSERT_EQ(module.callLoad(link), 0);
    ASSERT_NE(link.procedures, nullptr);
    const VC::DriverProcedures& driver = *link.procedures;
    VC::DriverRecord record;

    const struct {
        std::uint16_t given;
        int result;
    } infos[] = {{49, VC::ClientErrorBufferTooSmall}, {50, 0}, {64, 0}};
    for (const auto& c : infos) {
        SCOPED_TRACE(c.given);
        std::vector<std::uint8_t> buffer(64, 0xAA);
        VC::InfoRecord info;
        info.buffer = buffer.data();
        info.byteCount = c.given;
        std::uint16_t size = 0;
        EXPECT_EQ(driver.info(&record, &info, &size), c.result);
        EXPECT_EQ(size, 8);
        EXPECT_EQ(info.byteCount, 50);
        if (c.result != 0) {
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xAA));
            continue;
        }
        EXPECT_EQ(buffer[0], 50);
        EXPECT_EQ(buffer[1], 0);
        EXPECT_EQ(buffer[2], 0xAA);  // left as the client gave it
        EXPECT_EQ(buffer[3], 3);
        EXPECT_EQ(buffer[4], 1);
        EXPECT_EQ(buffer[5], 1);
        EXPECT_EQ(std::memcmp(buffer.data() + 19, "ICA\0\0\0\0\0\0", 9), 0);
        EXPECT_EQ(buffer[40] | buffer[41], 0);
        EXPECT_EQ(buffer[48] | buffer[49], 0);
        EXPECT_EQ(buffer[30], 0xAA);
        EXPECT_EQ(buffer[50], 0xAA);
    }

    std::uint16_t size = 0;
    EXPECT_EQ(driver.poll(&record, nullptr, &size), VC::ClientStatusNoData);
    VC::PollRecord poll;
    poll.outputReady = 0;
    EXPECT_EQ(driver.poll(&record, &poll, &size), VC::ClientStatusNoData);

    record.lastError = 1016;
    VC::LastErrorRecord last;
    std::memset(last.message, 'x', sizeof last.message);
    EXPECT_EQ(driver.getLastError(&record, &last), 0);
    EXPECT_EQ(last.error, 1016);
    EXPECT_EQ(last.message[0], '\0');
    EXPECT_EQ(driver.queryInformation(&record, nullptr, &size), 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(driver.setInformation(&record, nullptr, &size), 0);
}

// Server zentrel <-> ctxhost + libMoravane.so <-> client zentrel: the handshake in both logs;
// the client killed makes the relay send its 66-byte disconnect packet to the server; the client
// started again is announced again. With --refuse=3 every third chunk is refused and re-sent by
// a poll, and nothing is lost on the way.
TEST(RelayEndToEnd, HandshakeDisconnectPacketAndReturn)
{
    const quint16 relayPort = TestEnv::freePort();
    const QString hostFolder = TestEnv::root() + "/ica-host";
    CtxHost ctx({"--folder", hostFolder, "--port", QString::number(relayPort), "--refuse=3"},
                privateEnvironment("ctxhost"));

    auto client = std::make_unique<ZentrelUnderTest>("client-side", clientIni(relayPort), privateEnvironment("client"));
    ASSERT_TRUE(waitForLog(*client, "VCTcpVarnookServer: New connection from 127.0.0.1"))
        << client->log().toStdString();

    ZentrelUnderTest server("server-side", serverIni, serverEnvironment(hostFolder));
    EXPECT_TRUE(
        waitForLog(*client, "VC_STATE_CONNECTED received by client: Zentrel server connected to Citrix channel"))
        << client->log().toStdString();
    EXPECT_TRUE(waitForLog(server, "VC_STATE_CONNECTED received by server: Zentrel client connected"))
        << server.log().toStdString();
    EXPECT_TRUE(waitForLog(*client, "ChangeMode to SplitMode::Both, SessionMode::ClientMode"))
        << client->log().toStdString();
    EXPECT_TRUE(ctx.waitForLine("refused send of")) << ctx.output.toStdString();
    // Both trays say so (the tray logs its mode entry each time it changes it).
    EXPECT_TRUE(waitForLog(*client, "MainDialog::set_mode_text_in_tray_menu_slot(): Client (Connected)"))
        << client->log().toStdString();
    EXPECT_TRUE(waitForLog(server, "MainDialog::set_mode_text_in_tray_menu_slot(): Server (Connected)"))
        << server.log().toStdString();

    client->process.kill();
    client->process.waitForFinished(5000);
    client.reset();
    EXPECT_TRUE(waitForLog(server,
                           "VC_STATE_TERMINATED/VC_STATE_DISCONNECTED received by command channel: Moravane: Request "
                           "for Zentrel server to disconnect"))
        << server.log().toStdString();

    client = std::make_unique<ZentrelUnderTest>("client-again", clientIni(relayPort), privateEnvironment("client2"));
    EXPECT_TRUE(waitForLog(server, "VC_STATE_CONNECTED received by server: Zentrel client connected to TCP Socket."))
        << server.log().toStdString();

    const QString relayLog = ctx.relayLog();
    EXPECT_TRUE(relayLog.contains("CTX session has opened.")) << relayLog.toStdString();
    EXPECT_TRUE(relayLog.contains("ctxUpperPassthrough: CLIENT_ERROR_NO_OUTBUF. rc 1016")) << relayLog.toStdString();
    EXPECT_TRUE(QRegularExpression("Trying to connect to Zentrel client socket on port \\d+\\. \\(Connecting tries "
                                   "counter 1\\.\\)")
                    .match(relayLog)
                    .hasMatch())
        << relayLog.toStdString();
}

namespace {

// POSTs body to path of a zentrel started by the test (TLS once it has its certificate, else
// plain HTTP); the reply's body.
QByteArray post(const ZentrelUnderTest& side, const QString& path, const QByteArray& body)
{
    const QString file = TestEnv::writeFile(TestEnv::makeDir("post-body") + "/body", body);
    for (const char* scheme : {"https", "http"}) {
        QByteArray out;
        const QString url = QString("%1://127.0.0.1:%2%3").arg(scheme).arg(side.port).arg(path);
        if (TestEnv::run("curl", {"-sSk", "--max-time", "30", "--data-binary", "@" + file, url}, &out) == 0)
            return out;
    }
    return QByteArray();
}

}  // namespace

// A view-and-sign on the server side runs on the client: meanwhile the server shows a
// placeholder of the viewer, and when the placeholder goes (as when the user restores it from
// the taskbar) the client is asked to bring its viewer to the front.
TEST(FakeLectornAcrossRelay, ThePlaceholderBringsTheClientsViewerToTheFront)
{
    const quint16 relayPort = TestEnv::freePort();
    const QString hostFolder = TestEnv::root() + "/ica-host";
    CtxHost ctx({"--folder", hostFolder, "--port", QString::number(relayPort)}, privateEnvironment("ctxhost"));
    ZentrelUnderTest client("client-side", clientIni(relayPort), privateEnvironment("client"));
    ASSERT_TRUE(waitForLog(client, "VCTcpVarnookServer: New connection from 127.0.0.1")) << client.log().toStdString();
    ZentrelUnderTest server("server-side", serverIni, serverEnvironment(hostFolder));
    ASSERT_TRUE(waitForLog(server, "VC_STATE_CONNECTED received by server: Zentrel client connected"))
        << server.log().toStdString();
    ASSERT_TRUE(waitForLog(client, "ChangeMode to SplitMode::Both, SessionMode::ClientMode"))
        << client.log().toStdString();

    // The client cannot read the request; its answer still comes back through the server.
    const QByteArray reply = post(server, "/viewAndSign", "{\"documents\":1}");
    EXPECT_TRUE(reply.contains("\"error\"")) << reply.toStdString();
    EXPECT_TRUE(waitForLog(server, "Show fakeLectornWindow")) << server.log().toStdString();
    EXPECT_TRUE(waitForLog(server, "Will send signal to client to bring Lectorn on top")) << server.log().toStdString();
    EXPECT_FALSE(server.log().contains("no way to bring the viewer to the front"));
    EXPECT_TRUE(waitForLog(client, "Will emit signal to bring Lectorn on top")) << client.log().toStdString();
    EXPECT_TRUE(waitForLog(client, "Will post BringOnTopEvent to bring lectorn on top.")) << client.log().toStdString();
}

// The host ending the server's channel after three messages: the server's receive thread reads
// the end, opens the channel again and announces itself once more; here over the queued write.
TEST(RelayEndToEnd, AChannelTheHostDropsIsOpenedAgain)
{
    const quint16 relayPort = TestEnv::freePort();
    const QString hostFolder = TestEnv::root() + "/ica-host";
    CtxHost ctx({"--folder", hostFolder, "--port", QString::number(relayPort), "--drop-after=3", "--queued"},
                privateEnvironment("ctxhost"));
    ZentrelUnderTest client("client-side", clientIni(relayPort), privateEnvironment("client"));
    ASSERT_TRUE(waitForLog(client, "VCTcpVarnookServer: New connection from 127.0.0.1")) << client.log().toStdString();
    ZentrelUnderTest server("server-side", serverIni, serverEnvironment(hostFolder));

    EXPECT_TRUE(ctx.waitForLine("dropped the server connection after 3 messages")) << ctx.output.toStdString();
    EXPECT_TRUE(waitForLog(server, "VC: ERROR_INVALID_HANDLE - Session was disconnected."))
        << server.log().toStdString();
    EXPECT_TRUE(
        waitForLog(client, "VC_STATE_CONNECTED received by client: Zentrel server connected to Citrix channel", 2))
        << client.log().toStdString();
    EXPECT_TRUE(waitForLog(server, "VC_STATE_CONNECTED received by server: Zentrel client connected", 2))
        << server.log().toStdString();
}

// A client inside another Citrix session: the inner relay passes the server's bytes to the outer
// session's channel, whose own relay takes them to the client side over TCP, and back.
TEST(RelayEndToEnd, NestedClientRelaysThroughTheOuterSession)
{
    const quint16 relayPort = TestEnv::freePort();
    const QString outerFolder = TestEnv::root() + "/outer-host";
    const QString innerFolder = TestEnv::root() + "/inner-host";
    CtxHost outer({"--folder", outerFolder, "--port", QString::number(relayPort)}, privateEnvironment("outer"));
    ZentrelUnderTest client("client-side", clientIni(relayPort), privateEnvironment("client"));
    ASSERT_TRUE(waitForLog(client, "VCTcpVarnookServer: New connection from 127.0.0.1")) << client.log().toStdString();
    CtxHost inner({"--folder", innerFolder, "--nested=" + outerFolder}, privateEnvironment("inner"));
    ZentrelUnderTest server("server-side", serverIni, serverEnvironment(innerFolder));

    EXPECT_TRUE(waitForLog(client, "VC_STATE_CONNECTED received by client: Zentrel server connected to Citrix channel"))
        << client.log().toStdString();
    EXPECT_TRUE(waitForLog(server, "VC_STATE_CONNECTED received by server: Zentrel client connected"))
        << server.log().toStdString();
    EXPECT_TRUE(inner.relayLog().contains("CTX: initializing nested Citrix connection..."))
        << inner.relayLog().toStdString();
    EXPECT_FALSE(inner.relayLog().contains("CTX session has opened."));
}

// Reads of the outer channel may hold more than the 16-bit length of one send up: a block of
// 100,000 bytes (three packets) reaches the server whole, and the packet behind it still arrives,
// also when the host refuses a send (as it does while the server side has not read enough) and
// takes it at a later poll: with --refuse=1 every send is refused once, the block's first piece
// among them, and must not be overtaken by the second.
TEST(RelayEndToEnd, NestedBlocksLargerThanOneSendArriveWhole)
{
    const struct {
        const char* name;
        QStringList hostArgs;
    } cases[] = {{"every send taken", {}}, {"every send refused once", {"--refuse=1"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString slug = QString(c.name).replace(' ', '-');
        const QString base = TestEnv::makeDir(slug);
        const QString outerFolder = base + "/outer-host";
        const QString innerFolder = base + "/inner-host";
        QProcess outer;
        QByteArray out;
        ASSERT_TRUE(startPeer(outer, {"outer-host", outerFolder}, "listening\n", &out)) << out.toStdString();
        CtxHost inner(QStringList{"--folder", innerFolder, "--nested=" + outerFolder} + c.hostArgs,
                      privateEnvironment("inner-" + slug));
        ZentrelUnderTest server("server-side", serverIni, serverEnvironment(innerFolder));
        ASSERT_TRUE(waitForOutput(outer, "sent the block\n", &out)) << out.toStdString();
        EXPECT_TRUE(out.contains("from the server: type 3 Zentrel server connected to Citrix channel"))
            << out.toStdString();
        EXPECT_TRUE(waitForLog(server, "Remote log:after the block"))
            << server.log().toStdString() << "\n--- relay\n"
            << inner.relayLog().toStdString() << "\n--- outer host\n"
            << (out + outer.readAll()).toStdString() << "\n--- inner host\n"
            << inner.output.toStdString();
        for (const char* text :
             {"Remote log:BBBBBBBBBBBBBBBB", "Remote log:CCCCCCCCCCCCCCCC", "Remote log:DDDDDDDDDDDDDDDD"})
            EXPECT_TRUE(server.log().contains(text)) << text;
        if (!c.hostArgs.isEmpty()) {
            EXPECT_TRUE(inner.waitForLine("refused send of 65535 bytes")) << inner.output.toStdString();
        }
        outer.closeWriteChannel();
        outer.waitForFinished(5000);
    }
}

// The server side writes a whole load of messages before it reads any of the echo: the relay
// keeps taking them while its way back is full, and every byte comes back in order, in small
// messages as in the channel's largest writes.
TEST(RelayEndToEnd, AFloodWrittenBeforeReadingComesBackWhole)
{
    const struct {
        int count;
        int size;
    } cases[] = {{512, 128}, {16, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QString folder = TestEnv::root() + "/flood-" + QString::number(c.size);
        const quint16 port = TestEnv::freePort();
        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start("python3", {channelPeer, "flood", folder, QString::number(port), QString::number(c.count),
                               QString::number(c.size)});
        ASSERT_TRUE(peer.waitForStarted(10000));
        CtxHost host({"--folder", folder, "--port", QString::number(port)},
                     privateEnvironment("flood-" + QString::number(c.size)));
        QByteArray out;
        waitForOutput(peer, "bytes", &out, 40000);
        EXPECT_TRUE(out.contains("echoed " + QByteArray::number(c.count * c.size) + " bytes in order"))
            << out.toStdString() << host.output.toStdString();
        peer.waitForFinished(5000);
    }
}

// Bytes from the server while no client side is connected are dropped and logged by their count,
// never as text; the log turns over at 131072 bytes. The log lies below the user's data folder:
// $XDG_DATA_HOME, or ~/.local/share where that is unset or not an absolute path (the XDG rules);
// without such a folder nothing is logged.
TEST(Moravane, DroppedBytesAreCountedAndTheLogTurnsOver)
{
    const QString secret = "SECRET-PAYLOAD-TEXT";
    enum DataHome { Set, Unset, Relative };
    const struct {
        const char* name;
        DataHome dataHome;
        bool homeShare;  // HOME has a .local/share folder
        int messages;    // enough to turn the log over, where it is written to its limit
        bool turnsOver;
    } cases[] = {
        {"xdg-data-home", Set, true, 5000, true},
        {"home-share", Unset, true, 50, false},
        {"relative-data-home", Relative, true, 50, false},
        {"no-data-folder", Unset, false, 50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = privateEnvironment(c.name);
        const QString homeShare = env.value("HOME") + "/.local/share";
        if (c.homeShare)
            QDir().mkpath(homeShare);
        if (c.dataHome == Unset)
            env.remove("XDG_DATA_HOME");
        else if (c.dataHome == Relative)
            env.insert("XDG_DATA_HOME", "data");
        const QString folder = TestEnv::root() + "/" + c.name + "-host";
        // Nobody listens on the relay port: every message from the server side is dropped.
        CtxHost ctx({"--folder", folder, "--port", QString::number(TestEnv::freePort())}, env);
        QByteArray out;
        ASSERT_EQ(TestEnv::run("python3", {channelPeer, "server", folder, QString::number(c.messages), secret}, &out),
                  0)
            << out.toStdString();
        if (!c.homeShare) {
            TestEnv::processEventsFor(500);
            QByteArray found;
            TestEnv::run("find", {QFileInfo(env.value("HOME")).absolutePath(), "-name", "linkward*"}, &found);
            EXPECT_TRUE(found.isEmpty()) << found.toStdString();
            continue;
        }
        const QString logs = (c.dataHome == Set ? env.value("XDG_DATA_HOME") : homeShare) + "/TORVEX/Zentrel/logs";
        const QString dropped = QString("Dropping message of size %1.").arg(16 + secret.size());
        ASSERT_TRUE(TestEnv::waitFor(
            [&] {
                return (!c.turnsOver || QFile::exists(logs + "/linkward.2.log")) &&
                       TestEnv::readFile(logs + "/linkward.log").contains(dropped.toUtf8());
            },
            30000));
        QDir dir(logs);
        const QStringList files = dir.entryList({"linkward*"}, QDir::Files);
        EXPECT_LE(files.size(), 4) << files.join(' ').toStdString();
        for (const QString& file : files) {
            EXPECT_LE(QFileInfo(dir.filePath(file)).size(), 131072) << file.toStdString();
            EXPECT_FALSE(TestEnv::readFile(dir.filePath(file)).contains(secret.toUtf8())) << file.toStdString();
        }
    }
}

// Every user shares 127.0.0.1: a listener on the relay port that another account owns gets
// nothing; the relay logs it and keeps trying.
TEST(Moravane, LeavesAListenerOfAnotherUser)
{
    const QString python = QStandardPaths::findExecutable("python3", {"/usr/bin", "/bin"});
    if (::geteuid() != 0 || python.isEmpty() || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "another user needs root and setpriv";
    const quint16 port = TestEnv::freePort();
    QProcess listener;
    listener.start(
        "setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", python, "-c",
         QString("import socket,sys\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                 "s.bind(('127.0.0.1',%1))\ns.listen(8)\nprint('listening',flush=True)\nkept=[]\n"
                 "while True:\n  kept.append(s.accept()[0])\n")
             .arg(port)});
    QByteArray out;
    ASSERT_TRUE(waitForOutput(listener, "listening", &out)) << out.toStdString();
    CtxHost ctx({"--folder", TestEnv::root() + "/ica-host", "--port", QString::number(port)},
                privateEnvironment("ctxhost"));
    const QString refused =
        QString("Refusing the listener on port %1: it belongs to uid 65534, not this user.").arg(port);
    EXPECT_TRUE(TestEnv::waitFor([&] { return ctx.relayLog().contains(refused); }, 10000))
        << ctx.relayLog().toStdString();
    EXPECT_FALSE(ctx.relayLog().contains("is connected."));
    listener.kill();
    listener.waitForFinished(5000);
}
