// The relay library: its entry points called in-process as a client host calls them, its
// exports, and the whole chain with real programs: a server-side zentrel in a Citrix session
// whose channel "CTXFTH" tools/ctxhost serves, ctxhost with libMoravane.so, and a client-side
// zentrel that the relay reaches over TCP. Every program gets a HOME, runtime, data and
// temporary folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <cstring>
#include <memory>
#include <vector>

#include "TestEnv.h"
#include "ZentrelUnderTest.h"
#include "platform/vchannel/ClientDriver.h"
#include "platform/vchannel/DriverModule.h"

namespace VC = Platform::VChannel;

namespace {

// The environment of one program with private folders below root()/name.
QProcessEnvironment privateEnvironment(const QString& name)
{
    const QString base = TestEnv::makeDir(name + "-env");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {{"HOME", "home"},
                   {"XDG_RUNTIME_DIR", "run"},
                   {"XDG_DATA_HOME", "data"},
                   {"XDG_CONFIG_HOME", "config"},
                   {"XDG_CACHE_HOME", "cache"},
                   {"TMPDIR", "tmp"}};
    for (const auto& f : folders) {
        const QString path = base + "/" + f.folder;
        QDir().mkpath(path);
        ::chmod(path.toUtf8().constData(), 0700);
        env.insert(f.variable, path);
    }
    env.remove("ZENTREL_ICA_HOST");
    env.remove("ZENTREL_SESSION_PROTOCOL");
    return env;
}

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

bool waitForLog(const ZentrelUnderTest& side, const QString& text, int count = 1, int timeoutMs = 20000)
{
    return TestEnv::waitFor([&] { return side.log().count(text) >= count; }, timeoutMs);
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
    EXPECT_TRUE(waitForLog(*client, "WebApi::changeModeSlot: session mode 2")) << client->log().toStdString();
    EXPECT_TRUE(ctx.waitForLine("refused send of")) << ctx.output.toStdString();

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
