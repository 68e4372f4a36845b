// Connections that only wait (silent, TLS done and silent, a head or a body that comes byte by
// byte) hold no connection handler: requests beside them are served at once. The pool fills with
// requests in work only, and what waits too slowly is answered 408.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <vector>

#include "ServerFixture.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

const QByteArray timedOut = "HTTP/1.1 408 request timeout\r\nConnection: close\r\n\r\n408 request timeout\r\n";
const QByteArray busyAnswer = "HTTP/1.1 503 too many connections\r\nConnection: close\r\n\r\nToo many connections\r\n";
const QByteArray badRequest = "HTTP/1.1 400 bad request\r\nConnection: close\r\n\r\n400 bad request\r\n";

// The bound on an ordinary request's answer beside the waiting connections: generous for a
// loaded machine, where one is answered in milliseconds; without a free handler none is answered.
constexpr int answerBoundMs = 2000;

enum class Kind { Silent, TlsSilent, SlowHead, SlowBody };

const char* nameOf(Kind kind)
{
    switch (kind) {
        case Kind::Silent:
            return "connected and silent";
        case Kind::TlsSilent:
            return "TLS done and silent";
        case Kind::SlowHead:
            return "a head a byte a second";
        case Kind::SlowBody:
            return "a body a byte every 5 s";
    }
    return "";
}

// One waiting connection of a kind, opened again as soon as the service ends it.
class Waiter : public QObject {
public:
    Waiter(Kind kind, quint16 port, bool tls) : kind(kind), port(port), tls(tls)
    {
        connect(&trickle, &QTimer::timeout, this, [this] { sendNext(); });
        open();
    }
    // A socket closed by its destruction says so: not to this object, whose timer and texts go first.
    ~Waiter() override
    {
        if (socket)
            socket->disconnect(this);
    }

    int opened = 0;
    int answered408 = 0;

private:
    void open()
    {
        ++opened;
        sent = 0;
        received.clear();
        socket = std::make_unique<QSslSocket>();
        connect(socket.get(), &QIODevice::readyRead, this, [this] { received += socket->readAll(); });
        connect(socket.get(), &QAbstractSocket::disconnected, this, [this] {
            trickle.stop();
            received += socket->readAll();
            if (received.startsWith("HTTP/1.1 408"))
                ++answered408;
            socket.release()->deleteLater();
            QTimer::singleShot(0, this, [this] { open(); });
        });
        if (tls && kind != Kind::Silent) {
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket->connectToHostEncrypted("127.0.0.1", port);
        } else {
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        if (kind == Kind::SlowBody) {
            const QByteArray head = "POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
            socket->write(head);
            trickle.start(5000);
        } else if (kind == Kind::SlowHead) {
            trickle.start(1000);
        }
    }

    void sendNext()
    {
        static const QByteArray head = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: abcdefghijklmnop\r\n\r\n";
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(kind == Kind::SlowHead ? head.mid(sent % head.size(), 1) : QByteArray("b"));
        ++sent;
    }

    Kind kind;
    quint16 port;
    bool tls;
    std::unique_ptr<QSslSocket> socket;
    QTimer trickle;
    QByteArray received;
    int sent = 0;
};

// Twenty waiting connections of every kind, reopened whenever the service ends them, and beside
// them a fresh connection asks "GET /version" every half second: each is answered at once. On
// plain HTTP and on HTTPS, where the handshakes are done beside the requests too.
TEST(WaitingConnections, HoldNoHandlerFromOrdinaryRequests)
{
    struct Case {
        const char* name;
        bool tls;
        std::vector<Kind> kinds;
    };
    const Case table[] = {
        {"HTTP", false, {Kind::Silent, Kind::SlowHead, Kind::SlowBody}},
        {"HTTPS", true, {Kind::Silent, Kind::TlsSilent, Kind::SlowHead, Kind::SlowBody}},
    };
    constexpr int perKind = 20;
    constexpr int runMs = 10000;
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        EchoHandler echo;
        // The limits of the service, shortened so that every kind is ended and reopened within
        // the run: a silent connection after 4 s (without a TLS hello after 3 s), a slow head
        // after 4 s, a slow body when it falls behind its pace (2 s).
        TestServer server(&echo, "readTimeout=4000\nheadTimeout=4000\nmaxThreads=10\n" +
                                     (c.tls ? TlsFiles::make().listenerKeys() : QByteArray()));
        ASSERT_EQ(server.pool()->tlsEnabled(), c.tls);
        std::vector<std::unique_ptr<Waiter>> waiters;
        for (Kind kind : c.kinds) {
            for (int i = 0; i < perKind; ++i)
                waiters.push_back(std::make_unique<Waiter>(kind, server.port, c.tls));
        }
        TestEnv::processEventsFor(500);

        QElapsedTimer run;
        run.start();
        int asked = 0;
        while (run.elapsed() < runMs) {
            SCOPED_TRACE(asked);
            QElapsedTimer one;
            one.start();
            TestClient page;
            ASSERT_TRUE(c.tls ? page.connectTls(server.port, TlsFiles::make().cert) : page.connect(server.port));
            page.send("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            EXPECT_TRUE(page.waitUntil([](const QByteArray& d) { return d.size() >= okReply("GET /version").size(); },
                                       answerBoundMs));
            EXPECT_LE(one.elapsed(), answerBoundMs);
            EXPECT_EQ(page.received, okReply("GET /version"));
            ++asked;
            TestEnv::waitFor([&] { return one.elapsed() >= 500; }, 1000);
        }
        EXPECT_GE(asked, runMs / 500 / 2);
        // Every kind was ended by the service and came again; slow heads and bodies were told why.
        for (size_t k = 0; k < c.kinds.size(); ++k) {
            SCOPED_TRACE(nameOf(c.kinds[k]));
            int opened = 0;
            int answered408 = 0;
            for (int i = 0; i < perKind; ++i) {
                opened += waiters[k * perKind + i]->opened;
                answered408 += waiters[k * perKind + i]->answered408;
            }
            EXPECT_GE(opened, 2 * perKind);
            if (c.kinds[k] == Kind::SlowHead || c.kinds[k] == Kind::SlowBody) {
                EXPECT_GE(answered408, perKind);
            }
        }
        waiters.clear();
    }
}

// Serves until the test lets it go, without an event loop (as a long operation would).
class WorkingHandler : public HttpRequestHandler {
public:
    void service(HttpRequest& request, HttpResponse& response) override
    {
        if (request.getPath() == "/work") {
            ++working;
            while (!released)
                QThread::msleep(10);
        }
        response.write("done " + request.getPath(), true);
    }
    std::atomic<int> working{0};
    std::atomic<bool> released{false};
};

// The pool is for requests: with every handler serving one, the next request gets the 503 text,
// also on HTTPS, while connections that only wait never count. Once the work is done, requests
// are served again.
TEST(WaitingConnections, TheRequestAfterTenInWorkGets503)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        WorkingHandler handler;
        TestServer server(
            &handler, "readTimeout=20000\nmaxThreads=10\n" + (tls ? TlsFiles::make().listenerKeys() : QByteArray()));
        const auto open = [&](TestClient& client) {
            return tls ? client.connectTls(server.port, TlsFiles::make().cert) : client.connect(server.port);
        };
        std::vector<std::unique_ptr<TestClient>> idle;
        for (int i = 0; i < 20; ++i) {
            idle.push_back(std::make_unique<TestClient>());
            ASSERT_TRUE(open(*idle.back()));
        }
        std::vector<std::unique_ptr<TestClient>> working;
        for (int i = 0; i < 10; ++i) {
            working.push_back(std::make_unique<TestClient>());
            ASSERT_TRUE(open(*working.back()));
            working.back()->send("GET /work HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        ASSERT_TRUE(TestEnv::waitFor([&] { return handler.working == 10; }, 10000));

        TestClient eleventh;
        ASSERT_TRUE(open(eleventh));
        eleventh.send("GET /more HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(eleventh.waitForClose());
        EXPECT_EQ(eleventh.received, busyAnswer);

        handler.released = true;
        for (auto& client : working)
            EXPECT_TRUE(client->waitUntil([](const QByteArray& d) { return d.endsWith("done /work"); }));
        // The waiting connections were never refused; they are served now too.
        for (auto& client : idle) {
            client->send("GET /late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_TRUE(client->waitUntil([](const QByteArray& d) { return d.endsWith("done /late"); }));
        }
    }
}

// A body that arrives slower than its least rate is answered 408, wherever it waits: in the
// listener (a small body, or one not yet begun), in a handler (a large body once it has begun, or
// a kept-alive connection's next request). A body that is merely not at once is served.
TEST(WaitingConnections, ASlowBodyIsAnswered408)
{
    struct Case {
        const char* name;
        QByteArray before;  // a request answered first on the same connection
        QByteArray sent;    // then this, and nothing more for a while
        QByteArray rest;    // sent after a pause of 500 ms, when the body is to complete
        QByteArray expected;
    };
    const QByteArray large(100 * 1024, 'x');
    const Case table[] = {
        {"a small body that stops", "", "POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", "", timedOut},
        {"a body that never begins", "", "POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\n", "", timedOut},
        {"a large body that stops", "", "POST /b HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + large, "", timedOut},
        {"a kept-alive connection's body that stops", "GET /a HTTP/1.1\r\n\r\n",
         "POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", "", timedOut},
        {"a body in two pieces", "", "POST /b HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc", "def", okReply("POST /b")},
    };
    EchoHandler echo;
    // Silence would end these only after 20 s: what ends them is the pace.
    TestServer server(&echo, "readTimeout=20000\nmaxThreads=2\n");
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestClient client;
        ASSERT_TRUE(client.connect(server.port));
        if (!c.before.isEmpty()) {
            client.send(c.before);
            ASSERT_TRUE(client.waitForBytes(okReply("GET /a").size()));
            client.received.clear();
        }
        client.send(c.sent);
        if (!c.rest.isEmpty()) {
            TestEnv::processEventsFor(500);
            client.send(c.rest);
        }
        EXPECT_TRUE(client.waitUntil([&](const QByteArray& d) { return d.size() >= c.expected.size(); }, 15000));
        EXPECT_EQ(client.received, c.expected);
        if (c.expected == timedOut) {
            EXPECT_TRUE(client.waitForClose());
        }
    }
}

// Folded header lines are refused before anything reads the request's framing from them; a head
// that comes too slowly, or stops, is answered 408.
TEST(WaitingConnections, BrokenAndSlowHeadsAreAnswered)
{
    struct Case {
        const char* name;
        QByteArray sent;
        int trickleMs;  // > 0: sent a byte at a time with this pause
        QByteArray expected;
    };
    const Case table[] = {
        {"a folded line", "GET /f HTTP/1.1\r\nX-A: b\r\n Content-Length: 5\r\n\r\nhello", 0, badRequest},
        {"a line folded with a tab", "GET /f HTTP/1.1\r\nX-A: b\r\n\tc\r\n\r\n", 0, badRequest},
        {"a head that stops", "GET /f HTTP/1.1\r\nHost: 127", 0, timedOut},
        {"a head a byte at a time", "GET /f HTTP/1.1\r\nX-Padding: " + QByteArray(200, 'p') + "\r\n\r\n", 100,
         timedOut},
    };
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=1500\nheadTimeout=3000\nmaxThreads=1\n");
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestClient client;
        ASSERT_TRUE(client.connect(server.port));
        QTimer trickle;
        int next = 0;
        if (c.trickleMs > 0) {
            // Past the client's socket object: a send that fails once the server has answered
            // would make it drop the answer it has not handed over yet.
            QObject::connect(&trickle, &QTimer::timeout, [&] {
                if (client.isOpen() && next < c.sent.size())
                    ::send(int(client.socket.socketDescriptor()), c.sent.constData() + next++, 1, MSG_NOSIGNAL);
            });
            trickle.start(c.trickleMs);
        } else {
            client.send(c.sent);
        }
        EXPECT_TRUE(client.waitUntil([&](const QByteArray& d) { return d.size() >= c.expected.size(); }, 15000));
        trickle.stop();
        EXPECT_TRUE(client.waitForClose());
        EXPECT_EQ(client.received, c.expected);
    }
}

}  // namespace
