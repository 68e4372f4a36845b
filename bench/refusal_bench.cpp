// Requests refused because every handler is busy: the HTTP listener with no free handler (its
// peer-owner check, the head read in its own thread, the 503, the close) beside a bare accept
// loop that reads the head, writes the same answer and closes, in the same run. A client thread
// connects, sends a request head, reads to the end of the stream and closes, one connection after
// another. The figure is the CPU
// (user and system) the serving thread spends per refused connection, "server_us"; the run
// ends with its ratio (ours / bare). The aim: at most 10 µs per refused connection. The
// listener's debug record of each refusal is filtered out, as at a minLevel above debug; at the
// default minLevel 0 every refusal also writes one record to the log.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "httpserver/HttpListener.h"
#include "httpserver/HttpRequestHandler.h"

namespace {

const char tooMany[] = "HTTP/1.1 503 too many connections\r\nConnection: close\r\n\r\nToo many connections\r\n";
// A connection waits without a handler until its head is whole: the refusal comes after it.
const char head[] = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The least CPU per connection each server took over the rounds.
std::map<std::string, double> serverMicroseconds;

constexpr int Rounds = 3;

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return 0;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One refused request seen from the client: connect, send the head, read to the end, close.
bool connectAndReadToEnd(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, head, sizeof head - 1) == ssize_t(sizeof head - 1)) {
        char buffer[256];
        ssize_t got = 0;
        std::size_t total = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            total += std::size_t(got);
        answered = total == sizeof tooMany - 1;
    }
    ::close(fd);
    return answered;
}

// Runs the connections of one benchmark against a server thread and records its CPU per
// connection.
void measure(benchmark::State& state, quint16 port, pthread_t server, const std::string& name)
{
    const double before = threadCpuSeconds(server);
    for (auto _ : state) {
        if (!connectAndReadToEnd(port)) {
            state.SkipWithError("the server did not answer 503 and close");
            return;
        }
    }
    const double perConnection = (threadCpuSeconds(server) - before) / double(state.iterations()) * 1e6;
    state.counters["server_us"] = perConnection;
    const auto known = serverMicroseconds.find(name);
    if (known == serverMicroseconds.end() || perConnection < known->second)
        serverMicroseconds[name] = perConnection;
}

class NoRequests : public HttpRequestHandler {
public:
    void service(HttpRequest&, HttpResponse&) override {}
};

// The listener as the service makes it, with a pool that may start no handler and no queue for
// requests, on a thread of this program's own; the listener serves on its thread.
class ListenerThread : public QThread {
public:
    explicit ListenerThread(const QString& iniFile) : iniFile(iniFile) {}
    quint16 port() const { return boundPort.load(); }
    // The thread the listener serves on.
    pthread_t handle() const { return thread.load(); }

protected:
    void run() override
    {
        QSettings settings(iniFile, QSettings::IniFormat);
        settings.beginGroup("listener");
        NoRequests handler;
        HttpListener listener(&settings, &handler);
        pthread_t serving{};
        QMetaObject::invokeMethod(
            &listener, [&serving] { serving = pthread_self(); }, Qt::BlockingQueuedConnection);
        thread = serving;
        boundPort = quint16(listener.boundPort());
        exec();
    }

private:
    QString iniFile;
    std::atomic<quint16> boundPort{0};
    std::atomic<pthread_t> thread{};
};

// accept, read the head, write the answer, close: the least a refusing server can do.
class BareServer {
    // Reads until the blank line that ends the head (or the client's end).
    static void readHead(int fd)
    {
        std::string got;
        char buffer[256];
        ssize_t n = 0;
        while (got.find("\r\n\r\n") == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            got.append(buffer, std::size_t(n));
    }

public:
    BareServer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 128);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        worker = std::thread([this] {
            thread = pthread_self();
            pollfd waiting{listener, POLLIN, 0};
            while (!stopping) {
                if (::poll(&waiting, 1, 50) <= 0)
                    continue;
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                readHead(fd);
                (void)!::write(fd, tooMany, sizeof tooMany - 1);
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            }
        });
        while (!thread.load())
            std::this_thread::yield();
    }
    ~BareServer()
    {
        stopping = true;
        worker.join();
        ::close(listener);
    }

    quint16 port = 0;
    std::atomic<pthread_t> thread{};

private:
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

QTemporaryDir* scratch = nullptr;
ListenerThread* listenerThread = nullptr;
BareServer* bareServer = nullptr;

void BM_RefusedByListener(benchmark::State& state)
{
    measure(state, listenerThread->port(), listenerThread->handle(), "listener");
}
BENCHMARK(BM_RefusedByListener)->Iterations(3000)->UseRealTime();

void BM_RefusedByBareLoop(benchmark::State& state)
{
    measure(state, bareServer->port, bareServer->thread.load(), "bare");
}
BENCHMARK(BM_RefusedByBareLoop)->Iterations(3000)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    scratch = new QTemporaryDir;
    // The listener publishes its port in the data folder: keep that out of the user's own.
    qputenv("XDG_DATA_HOME", scratch->path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    const QString ini = scratch->path() + "/bench.ini";
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue("listener/ports", QString::number(freePort()));
        settings.setValue("listener/maxThreads", 0);
        settings.setValue("listener/maxQueuedRequests", 0);
    }
    listenerThread = new ListenerThread(ini);
    listenerThread->start();
    while (listenerThread->port() == 0)
        QThread::msleep(1);
    bareServer = new BareServer;

    // The two take turns, round after round (repetitions interleaved); the least of each is kept.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(Rounds);
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions.data());
    args.push_back(interleaved.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    if (serverMicroseconds.count("listener") && serverMicroseconds.count("bare") && serverMicroseconds["bare"] > 0)
        // Least of the rounds on both sides.
        std::printf("ratios: refused connection CPU=%.2f (listener %.1f us, bare %.1f us)\n",
                    serverMicroseconds["listener"] / serverMicroseconds["bare"], serverMicroseconds["listener"],
                    serverMicroseconds["bare"]);
    benchmark::Shutdown();

    delete bareServer;
    listenerThread->quit();
    listenerThread->wait();
    delete listenerThread;
    delete scratch;
    return 0;
}
