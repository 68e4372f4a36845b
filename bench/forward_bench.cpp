// A capture request forwarded to the other side of a remote session, against the same bytes
// echoed over a plain loopback TCP connection, in the same run. Both go over one TCP loopback
// connection each. Forwarded: the request with a 1 MiB body written in its forwarding form,
// sent through channel 100 (dispatcher, root, transport), read on the far side, run there on a
// thread of its own through the real route table to a stub capture that answers the body back,
// and the response carried home and read into a reply, the requester woken by it. Echoed: the
// 1 MiB written to one end and read back whole from the other end's echo. The aim: forwarding
// costs at most twice the plain round trip.
//
// Every 1 MiB buffer on the forwarding path is a fresh allocation; glibc by default serves
// allocations of that size with mmap and returns them at free, so each copy also pays its page
// faults, which on a virtual machine cost more than the copy. The program keeps freed memory
// for reuse (Platform::Memory::keepFreedMemoryForReuse at start-up), and so does this benchmark;
// --default-allocator leaves glibc's thresholds as they are, to see what that setting is worth.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RatioReporter.h"
#include "api/RequestMapper.h"
#include "api/ServiceHooks.h"
#include "api/WebRequest.h"
#include "channels/LocalSocketTransport.h"
#include "httpserver/HttpRequest.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/memory/Allocator.h"
#include "syncview/ForwardedRequest.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewPacket.h"

namespace {

constexpr int BodySize = 1 << 20;

// The two ends of a fresh loopback TCP connection.
std::pair<int, int> tcpPair()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const int a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int b = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int on = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {a, b};
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool readAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

QByteArray requestBody()
{
    QByteArray body(BodySize, 'a');
    body[0] = '{';
    body[BodySize - 1] = '}';
    return body;
}

// Side A forwards; side B runs what comes in through the route table.
struct ForwardingPair {
    std::unique_ptr<VirtualChannel> rootA = VirtualChannel::createRoot();
    std::unique_ptr<VirtualChannel> rootB = VirtualChannel::createRoot();
    std::unique_ptr<LocalSocketTransport> linkA;
    std::unique_ptr<LocalSocketTransport> linkB;
    SyncViewDispatcher a{nullptr, rootA.get()};
    SyncViewDispatcher b{nullptr, rootB.get()};
    RequestMapper mapper{OriginPolicy(), nullptr};

    ForwardingPair()
    {
        ServiceHooks hooks;
        hooks.capture = [](const WebRequest& request) {
            WebReply reply;
            reply.reason = QByteArray();
            reply.contentType = "application/json";
            reply.body = request.body;
            return reply;
        };
        ServiceHooks::install(hooks);
        const auto ends = tcpPair();
        linkA = std::make_unique<LocalSocketTransport>(*rootA, Platform::LocalSocket::Connection(ends.first));
        linkB = std::make_unique<LocalSocketTransport>(*rootB, Platform::LocalSocket::Connection(ends.second));
        // The far side runs each request on a thread of its own and answers it.
        QObject::connect(
            &b, &SyncViewDispatcher::webapiEvent, &b,
            [this](DataPacket request) {
                std::vector<std::uint8_t> response;
                std::thread worker([&] { response = ForwardedRequest::execute(request.payload, mapper); });
                worker.join();
                DataPacket reply;
                reply.uType = SYNCVIEW_CMD_HTTP_RESPONSE;
                reply.uId = SYNCVIEW_RESPONSE;
                reply.uRemoteId = request.uRemoteId;
                reply.payload = std::move(response);
                reply.uLen = std::uint32_t(reply.payload.size());
                b.send(std::move(reply));
            },
            Qt::DirectConnection);
        linkA->start();
        linkB->start();
        a.setConnected(true);
        b.setConnected(true);
        a.start();
        b.start();
    }
    ~ForwardingPair()
    {
        a.stop();
        b.stop();
        ServiceHooks::install(ServiceHooks());
    }
};

void BM_ForwardedCapture1MiB(benchmark::State& state)
{
    ForwardingPair pair;
    QByteArray raw =
        "POST /captureSignature HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        QByteArray::number(BodySize) + "\r\n\r\n" + requestBody();
    HttpRequest http{HttpRequest::Limits()};
    QBuffer device(&raw);
    device.open(QIODevice::ReadOnly);
    while (http.getStatus() != HttpRequest::Complete && !device.atEnd())
        http.feed(&device);
    WebRequest value = RequestMapper::requestOf(http);
    for (auto _ : state) {
        DataPacket request;
        request.uType = SYNCVIEW_CMD_HTTP_REQUEST;
        request.uId = SYNCVIEW_WEBAPI;
        request.payload = ForwardedRequest::payloadOf(value);
        request.uLen = std::uint32_t(request.payload.size());
        DataPacket answer;
        if (!pair.a.sendSync(request, answer, true) || answer.uType != SYNCVIEW_CMD_HTTP_RESPONSE) {
            state.SkipWithError("no response");
            break;
        }
        const WebReply reply = ForwardedRequest::replyOf(answer);
        if (reply.body.size() != BodySize) {
            state.SkipWithError("short reply");
            break;
        }
        benchmark::DoNotOptimize(reply.body.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BodySize * 2);
}

void BM_TcpEcho1MiB(benchmark::State& state)
{
    const auto ends = tcpPair();
    std::thread echo([fd = ends.second] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !writeAll(fd, buffer.data(), std::size_t(n)))
                return;
        }
    });
    const QByteArray body = requestBody();
    QByteArray back(BodySize, Qt::Uninitialized);
    for (auto _ : state) {
        std::thread writer([&] { writeAll(ends.first, body.constData(), std::size_t(body.size())); });
        const bool ok = readAll(ends.first, back.data(), std::size_t(back.size()));
        writer.join();
        if (!ok) {
            state.SkipWithError("echo lost");
            break;
        }
        benchmark::DoNotOptimize(back.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BodySize * 2);
    ::shutdown(ends.first, SHUT_RDWR);
    echo.join();
    ::close(ends.first);
    ::close(ends.second);
}

}  // namespace

BENCHMARK(BM_ForwardedCapture1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpEcho1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!(argc > 1 && std::string(argv[1]) == "--default-allocator"))
        Platform::Memory::keepFreedMemoryForReuse();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("forwarded 1 MiB capture", "BM_ForwardedCapture1MiB/real_time", "BM_TcpEcho1MiB/real_time",
                        "raw TCP echo");
    reporter.printRatiosLine();
    return 0;
}
