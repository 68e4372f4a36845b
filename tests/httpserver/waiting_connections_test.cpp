// Connections that only wait (silent, TLS done and silent, a head or a body that comes byte by
// byte, a body that comes slowly but in time) hold no connection handler: requests beside them are
// served at once. The pool fills with requests in work only, a whole request that finds none free
// waits in a short queue, and what waits too slowly is answered 408.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCryptographicHash>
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
            return "a body a byte a second";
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
            trickle.start(1000);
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
        // after 4 s, a slow body when it falls behind its pace (after its 4 s of allowance).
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

// The pool is for requests: with every handler serving one, the next whole requests wait in the
// queue ("maxQueuedRequests") and are served in turn once handlers are free; only a request that
// finds the queue full gets the 503 text, also on HTTPS. Connections that only wait never count.
TEST(WaitingConnections, ARequestBeyondTheQueueGets503)
{
    struct Case {
        const char* name;
        bool tls;
        int queued;
    };
    const Case table[] = {
        {"HTTP without a queue", false, 0},
        {"HTTP, two may wait", false, 2},
        {"HTTPS, two may wait", true, 2},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        WorkingHandler handler;
        TestServer server(&handler,
                          "readTimeout=20000\nmaxThreads=10\nmaxQueuedRequests=" + QByteArray::number(c.queued) + "\n" +
                              (c.tls ? TlsFiles::make().listenerKeys() : QByteArray()));
        const auto open = [&](TestClient& client) {
            return c.tls ? client.connectTls(server.port, TlsFiles::make().cert) : client.connect(server.port);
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

        // Sent one after the other, so that the queue fills in this order.
        std::vector<std::unique_ptr<TestClient>> waiting;
        for (int i = 0; i < c.queued; ++i) {
            waiting.push_back(std::make_unique<TestClient>());
            ASSERT_TRUE(open(*waiting.back()));
            waiting.back()->send("GET /queued HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        TestClient beyond;
        ASSERT_TRUE(open(beyond));
        // Sent once every waiting request is surely queued: it is answered only once it is.
        TestEnv::processEventsFor(300);
        beyond.send("GET /more HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(beyond.waitForClose());
        EXPECT_EQ(beyond.received, busyAnswer);
        for (auto& client : waiting) {
            EXPECT_TRUE(client->received.isEmpty());
            EXPECT_TRUE(client->isOpen());
        }

        handler.released = true;
        for (auto& client : working)
            EXPECT_TRUE(client->waitUntil([](const QByteArray& d) { return d.endsWith("done /work"); }));
        for (auto& client : waiting)
            EXPECT_TRUE(client->waitUntil([](const QByteArray& d) { return d.endsWith("done /queued"); }));
        // The waiting connections were never refused; they are served now too.
        for (auto& client : idle) {
            client->send("GET /late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_TRUE(client->waitUntil([](const QByteArray& d) { return d.endsWith("done /late"); }));
        }
    }
}

// Sends bytes one by one past the client's socket object: a send that fails once the server
// has answered would make it drop the answer it has not handed over yet.
class Trickle {
public:
    Trickle(TestClient& client, const QByteArray& bytes, int everyMs) : client(client), bytes(bytes)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (this->client.isOpen() && next < this->bytes.size())
                ::send(int(this->client.socket.socketDescriptor()), this->bytes.constData() + next++, 1, MSG_NOSIGNAL);
        });
        timer.start(everyMs);
    }

private:
    TestClient& client;
    QByteArray bytes;
    QTimer timer;
    int next = 0;
};

// A body is the listener's until it is whole, and its least rate is judged there, for a new
// connection's request and for a kept-alive connection's next one alike: a body that comes a
// byte at a time falls behind and is answered 408 once its allowance ("readTimeout") is used up;
// a body that stops is closed as silent after "readTimeout", without an answer; a body that
// pauses for less than that and then completes is served.
TEST(WaitingConnections, ABodyIsJudgedByItsPaceAndItsSilence)
{
    struct Case {
        const char* name;
        QByteArray before;    // a request answered first on the same connection
        QByteArray sent;      // then this
        QByteArray trickled;  // then this, a byte every 200 ms
        QByteArray rest;      // or this, after a pause of 2 s
        QByteArray expected;
    };
    const QByteArray large(100 * 1024, 'x');
    const Case table[] = {
        {"a body that trickles", "", "POST /b HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc", QByteArray(997, 't'), "",
         timedOut},
        {"a kept-alive connection's body that trickles", "GET /a HTTP/1.1\r\n\r\n",
         "POST /b HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc", QByteArray(997, 't'), "", timedOut},
        {"a body that stops", "", "POST /b HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", "", "", ""},
        {"a large body that stops", "", "POST /b HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + large, "", "", ""},
        {"a body paused for less than the silence limit", "", "POST /b HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc", "",
         "def", okReply("POST /b")},
        {"a kept-alive connection's body paused", "GET /a HTTP/1.1\r\n\r\n",
         "POST /b HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc", "", "def", okReply("POST /b")},
    };
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=3000\nmaxThreads=2\n");
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestClient client;
        ASSERT_TRUE(client.connect(server.port));
        if (!c.before.isEmpty()) {
            client.send(c.before);
            ASSERT_TRUE(client.waitForBytes(okReply("GET /a").size()));
            client.received.clear();
        }
        QElapsedTimer clock;
        clock.start();
        client.send(c.sent);
        std::unique_ptr<Trickle> trickle;
        if (!c.trickled.isEmpty())
            trickle = std::make_unique<Trickle>(client, c.trickled, 200);
        if (!c.rest.isEmpty()) {
            TestEnv::processEventsFor(2000);
            client.send(c.rest);
        }
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(client.waitForClose(15000));
            EXPECT_GE(clock.elapsed(), 2500);
        } else {
            EXPECT_TRUE(client.waitUntil([&](const QByteArray& d) { return d.size() >= c.expected.size(); }, 15000));
        }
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

// An upload that sends its first 64 KiB at once and then a piece every 100 ms, pausing now and
// then; opened again when the service ends it, if asked to.
class Uploader : public QObject {
public:
    Uploader(quint16 port, bool tls, qint64 announced, int pieceBytes, int pauseAfter, int pauseMs, bool reopen)
        : port(port),
          tls(tls),
          announced(announced),
          pieceBytes(pieceBytes),
          pauseAfter(pauseAfter),
          pauseMs(pauseMs),
          reopen(reopen)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this] { sendNext(); });
        open();
    }
    ~Uploader() override
    {
        if (socket)
            socket->disconnect(this);
    }

    QByteArray body() const { return sent.mid(headSize); }
    int opened = 0;
    int ended = 0;
    QByteArray received;        // of the last connection
    QList<QByteArray> answers;  // what each ended connection was answered

private:
    void open()
    {
        ++opened;
        pieces = 0;
        received.clear();
        socket = std::make_unique<QSslSocket>();
        connect(socket.get(), &QIODevice::readyRead, this, [this] { received += socket->readAll(); });
        connect(socket.get(), &QAbstractSocket::disconnected, this, [this] {
            timer.stop();
            received += socket->readAll();
            ++ended;
            answers.append(received);
            socket.release()->deleteLater();
            if (reopen)
                QTimer::singleShot(0, this, [this] { open(); });
        });
        if (tls) {
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket->connectToHostEncrypted("127.0.0.1", port);
        } else {
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        const QByteArray head =
            "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            QByteArray::number(announced) + "\r\n\r\n";
        headSize = head.size();
        sent = head;
        QByteArray first(int(qMin<qint64>(65536, announced)), '\0');
        for (int i = 0; i < first.size(); ++i)
            first[i] = char('a' + (i * 7 + opened) % 26);
        sent += first;
        socket->write(sent);
        timer.start(100);
    }

    void sendNext()
    {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        const qint64 left = announced - (sent.size() - headSize);
        if (left <= 0)
            return;
        QByteArray piece(int(qMin<qint64>(pieceBytes, left)), '\0');
        for (int i = 0; i < piece.size(); ++i)
            piece[i] = char('A' + (sent.size() + i) % 26);
        sent += piece;
        socket->write(piece);
        ++pieces;
        timer.start(pauseAfter > 0 && pieces % pauseAfter == 0 ? pauseMs : 100);
    }

    quint16 port;
    bool tls;
    qint64 announced;
    int pieceBytes;
    int pauseAfter;
    int pauseMs;
    bool reopen;
    std::unique_ptr<QSslSocket> socket;
    QTimer timer;
    QByteArray sent;
    int headSize = 0;
    int pieces = 0;
};

// Ten clients upload bodies announced as 100 MB over HTTPS, 64 KiB at once and then 1.2 KB/s,
// opened again whenever they are closed; beside them a page asks "/version" twice a second on a
// new connection. The uploads hold no handler while their bodies come: every one of the page's
// requests is answered 200 at once, and no upload is refused or ended.
TEST(WaitingConnections, TenSlowUploadsLeaveThePagesRequestsAnswered)
{
    BodyDigestHandler handler;
    TestServer server(&handler, "maxThreads=10\n" + TlsFiles::make().listenerKeys());
    ASSERT_TRUE(server.pool()->tlsEnabled());
    std::vector<std::unique_ptr<Uploader>> uploads;
    for (int i = 0; i < 10; ++i)
        uploads.push_back(std::make_unique<Uploader>(server.port, true, 100000000, 120, 0, 0, true));
    TestEnv::processEventsFor(1000);

    constexpr int runMs = 10000;
    QElapsedTimer run;
    run.start();
    int asked = 0;
    while (run.elapsed() < runMs) {
        SCOPED_TRACE(asked);
        QElapsedTimer one;
        one.start();
        TestClient page;
        ASSERT_TRUE(page.connectTls(server.port, TlsFiles::make().cert));
        page.send("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const QByteArray answer = okReply("GET /version");
        EXPECT_TRUE(page.waitUntil([&](const QByteArray& d) { return d.size() >= answer.size(); }, answerBoundMs));
        EXPECT_EQ(page.received, answer);
        ++asked;
        TestEnv::waitFor([&] { return one.elapsed() >= 500; }, 1000);
    }
    // The page asked again and again while the uploads went on (fewer times on a loaded machine,
    // where each answer may take up to its bound).
    EXPECT_GE(asked, runMs / answerBoundMs / 2);
    for (const auto& upload : uploads) {
        EXPECT_EQ(upload->opened, 1);
        EXPECT_EQ(upload->ended, 0) << upload->answers.value(0).toStdString();
    }
}

// Fifty clients (with room for sixty handlers) upload about 90 KB each: 64 KiB at once, then
// 200 bytes every 100 ms, twice the least rate, with a pause of 2.5 s (well within "readTimeout")
// after 80 pieces. Every one is served with its whole body, none is ended on the way.
TEST(WaitingConnections, FiftyPacedUploadsAreAllAnswered)
{
    BodyDigestHandler handler;
    TestServer server(&handler, "maxThreads=60\n");
    constexpr qint64 size = 65536 + 200 * 130;
    std::vector<std::unique_ptr<Uploader>> uploads;
    for (int i = 0; i < 50; ++i)
        uploads.push_back(std::make_unique<Uploader>(server.port, false, size, 200, 80, 2500, false));
    // 130 pieces and a pause: 15.5 s at their pace; more on a loaded machine.
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            for (const auto& upload : uploads) {
                if (upload->received.isEmpty() && upload->ended == 0)
                    return false;
            }
            return true;
        },
        90000));
    for (size_t i = 0; i < uploads.size(); ++i) {
        SCOPED_TRACE(i);
        const Uploader& upload = *uploads[i];
        ASSERT_EQ(upload.body().size(), size);
        EXPECT_EQ(upload.ended, 0) << upload.answers.value(0).toStdString();
        EXPECT_TRUE(upload.received.endsWith("\r\n" + BodyDigestHandler::digestOf(upload.body())))
            << upload.received.toStdString();
        EXPECT_TRUE(upload.received.startsWith("HTTP/1.1 200")) << upload.received.toStdString();
    }
}

// At most "maxWaitingConnections" connections wait in the listener: one more closes the
// connection that has brought nothing for the longest, and a connection that brought bytes
// goes to the end of that line. Requests beside them are served.
TEST(WaitingConnections, TheQuietestConnectionMakesRoomBeyondTheBound)
{
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=30000\nmaxWaitingConnections=20\n");
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->connect(server.port));
    }
    // The first brings a head and the start of a body; the service's "100 Continue" shows that
    // the listener has seen it.
    clients[0]->send("POST /slow HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    ASSERT_TRUE(clients[0]->waitUntil([](const QByteArray& d) { return d.contains("100 Continue"); }));
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->connect(server.port));
    }
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(clients[size_t(i)]->waitForClose(10000));
        EXPECT_TRUE(clients[size_t(i)]->received.isEmpty());
    }
    TestClient page;
    ASSERT_TRUE(page.connect(server.port));
    page.send("GET /page HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(page.waitForClose());
    EXPECT_EQ(page.received, okReply("GET /page"));
    // The page made room for itself too: the next quietest went.
    EXPECT_TRUE(clients[6]->waitForClose(10000));
    EXPECT_TRUE(clients[0]->isOpen());
    clients[0]->send("0123456789");
    EXPECT_TRUE(clients[0]->waitUntil([](const QByteArray& d) { return d.endsWith("POST /slow"); }));
    for (size_t i = 7; i < clients.size(); ++i)
        EXPECT_TRUE(clients[i]->isOpen()) << i;
}

}  // namespace
