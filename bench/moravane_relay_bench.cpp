// Bytes through the Citrix client relay: the benchmark plays the server side on the "CTXFTH"
// channel that tools/ctxhost serves with libMoravane.so loaded, and a TCP echo server plays the
// client-side program the relay connects to. Beside it in the same run: socat -b 128 in the
// place of ctxhost and Moravane (a SOCK_SEQPACKET listener bridged to the same echo server),
// when socat is installed, and a bare loopback TCP connection to the echo server. Round trip: one
// 64-byte message; throughput: 64 KiB written in 128-byte channel writes and read back, the
// same writes on both paths (socat -b 128 takes a message of at most 128 bytes whole). The
// ratios printed at the end are times, relay over peer (2 means half the peer's speed).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "TcpEchoServer.h"
#include "platform/vchannel/VChannel.h"

namespace VC = Platform::VChannel;
using boost::asio::ip::tcp;

namespace {

constexpr std::size_t kRoundTripBytes = 64;
constexpr std::size_t kThroughputBytes = 64 * 1024;
constexpr std::size_t kWritePiece = 128;

// The server side's end of a channel served in `folder`.
class ChannelEnd {
public:
    bool open(const QString& folder)
    {
        ::setenv(VC::HostFolderVariable, folder.toUtf8().constData(), 1);
        library = VC::HostLibrary::load();
        if (!library)
            return false;
        openFn = reinterpret_cast<VC::VirtualChannelOpenFn>(library->lookup("WFVirtualChannelOpen"));
        readFn = reinterpret_cast<VC::VirtualChannelReadFn>(library->lookup("WFVirtualChannelRead"));
        writeFn = reinterpret_cast<VC::VirtualChannelWriteFn>(library->lookup("WFVirtualChannelWrite"));
        channel = openFn(nullptr, VC::CurrentSession, "CTXFTH");
        return channel != nullptr;
    }
    bool write(const char* data, std::size_t size)
    {
        for (std::size_t done = 0; done < size;) {
            std::uint32_t written = 0;
            const auto piece = static_cast<std::uint32_t>(std::min(kWritePiece, size - done));
            if (!writeFn(channel, data + done, piece, &written))
                return false;
            done += written;
        }
        return true;
    }

    bool readBack(std::size_t size)
    {
        for (std::size_t got = 0; got < size;) {
            std::uint32_t n = 0;
            if (!readFn(channel, 10000, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &n))
                return false;
            got += n;
        }
        return true;
    }

private:
    std::shared_ptr<VC::HostLibrary> library;
    VC::VirtualChannelOpenFn openFn = nullptr;
    VC::VirtualChannelReadFn readFn = nullptr;
    VC::VirtualChannelWriteFn writeFn = nullptr;
    VC::ChannelHandle channel = nullptr;
    std::vector<char> buffer = std::vector<char>(VC::MaxMessage);
};

struct World {
    World()
    {
        // The relay: ctxhost with libMoravane.so, connected to the echo server.
        const QString relayFolder = dir.path() + "/relay";
        ctxhost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ctxhost.start(CTXHOST_PATH, {"--folder", relayFolder, "--port", QString::number(echo.port())});
        ctxhost.waitForStarted(10000);
        for (int i = 0; i < 200 && echo.connections == 0; ++i)
            QThread::msleep(50);
        relayReady = echo.connections > 0 && relay.open(relayFolder);

        // socat in the same place, when there is one.
        const QString socatPath = QStandardPaths::findExecutable("socat");
        if (!socatPath.isEmpty()) {
            const QString socatFolder = dir.path() + "/socat";
            QDir().mkpath(socatFolder);
            QFile::setPermissions(socatFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile id(socatFolder + "/session-id");
            id.open(QIODevice::WriteOnly);
            id.write("1\n");
            id.close();
            socat.start(socatPath, {"-b", "128", "UNIX-LISTEN:" + socatFolder + "/CTXFTH,type=5,mode=600",
                                    "TCP:127.0.0.1:" + QString::number(echo.port())});
            socat.waitForStarted(10000);
            for (int i = 0; i < 100 && !socatReady; ++i) {
                QThread::msleep(50);
                socatReady = QFile::exists(socatFolder + "/CTXFTH") && socatEnd.open(socatFolder);
            }
        } else {
            std::printf("socat is not installed: the relay is measured beside a bare TCP echo only\n");
        }
        boost::system::error_code error;
        bare.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), echo.port()), error);
        bareReady = !error;
    }
    ~World()
    {
        for (QProcess* p : {&ctxhost, &socat}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
            }
        }
    }

    QTemporaryDir dir;
    TcpEchoServer echo;
    QProcess ctxhost;
    QProcess socat;
    ChannelEnd relay;
    ChannelEnd socatEnd;
    bool relayReady = false;
    bool socatReady = false;
    boost::asio::io_context context;
    tcp::socket bare{context};
    bool bareReady = false;
};

World* world = nullptr;

void overChannel(benchmark::State& state, ChannelEnd& end, bool ready, std::size_t size)
{
    if (!ready) {
        state.SkipWithError("path not available");
        return;
    }
    const std::vector<char> data(size, 'r');
    for (auto _ : state) {
        if (!end.write(data.data(), data.size()) || !end.readBack(size)) {
            state.SkipWithError("the bytes did not come back");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void overTcp(benchmark::State& state, std::size_t size)
{
    if (!world->bareReady) {
        state.SkipWithError("no TCP echo");
        return;
    }
    const std::vector<char> data(size, 't');
    std::vector<char> back(size);
    for (auto _ : state) {
        boost::asio::write(world->bare, boost::asio::buffer(data));
        boost::asio::read(world->bare, boost::asio::buffer(back));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_MoravaneRoundTrip(benchmark::State& state)
{
    overChannel(state, world->relay, world->relayReady, kRoundTripBytes);
}
void BM_SocatRoundTrip(benchmark::State& state)
{
    overChannel(state, world->socatEnd, world->socatReady, kRoundTripBytes);
}
void BM_TcpEchoRoundTrip(benchmark::State& state)
{
    overTcp(state, kRoundTripBytes);
}
void BM_MoravaneThroughput(benchmark::State& state)
{
    overChannel(state, world->relay, world->relayReady, kThroughputBytes);
}
void BM_SocatThroughput(benchmark::State& state)
{
    overChannel(state, world->socatEnd, world->socatReady, kThroughputBytes);
}
void BM_TcpEchoThroughput(benchmark::State& state)
{
    overTcp(state, kThroughputBytes);
}

BENCHMARK(BM_MoravaneRoundTrip)->UseRealTime();
BENCHMARK(BM_SocatRoundTrip)->UseRealTime();
BENCHMARK(BM_TcpEchoRoundTrip)->UseRealTime();
BENCHMARK(BM_MoravaneThroughput)->UseRealTime();
BENCHMARK(BM_SocatThroughput)->UseRealTime();
BENCHMARK(BM_TcpEchoThroughput)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    World instance;
    world = &instance;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("round trip", "BM_MoravaneRoundTrip/real_time", "BM_SocatRoundTrip/real_time", "socat -b 128");
    reporter.printRatio("throughput", "BM_MoravaneThroughput/real_time", "BM_SocatThroughput/real_time",
                        "socat -b 128");
    reporter.printRatio("round trip", "BM_MoravaneRoundTrip/real_time", "BM_TcpEchoRoundTrip/real_time",
                        "bare TCP echo");
    reporter.printRatio("throughput", "BM_MoravaneThroughput/real_time", "BM_TcpEchoThroughput/real_time",
                        "bare TCP echo");
    reporter.printRatiosLine();
    std::fflush(stdout);
    world = nullptr;
    return 0;
}
