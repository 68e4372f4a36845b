// The listener, its handler pool and the connection handlers over real loopback sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "ServerFixture.h"
#include "base/GuiHandOver.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"
#include "httpserver/StaticFileController.h"

void EchoHandler::service(HttpRequest& request, HttpResponse& response)
{
    response.write(request.getMethod() + ' ' + request.getPath(), true);
}

namespace {

TEST(HttpListener, PortCandidates)
{
    struct Case {
        QStringList entries;
        QList<int> candidates;
    };
    const Case table[] = {
        {{"8080", "8090-8092"}, {8080, 8090, 8091, 8092}},
        {{"8092-8090"}, {}},
        {{"8090-"}, {}},
        {{"-"}, {0}},
        {{"abc"}, {0}},
        {{"65534-70000"}, {65534, 65535}},
        {{}, {}},
    };
    for (const Case& c : table)
        EXPECT_EQ(HttpListener::candidatePorts(c.entries), c.candidates) << c.entries.join(',').toStdString();
}

TEST(HttpListener, BindsTheFirstFreeCandidateAndPublishesIt)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const quint16 free = TestEnv::freePort();
    const QString ini = TestEnv::writeFile(TestEnv::root() + "/bind.ini",
                                           "[listener]\nports=0, " + QByteArray::number(taken.serverPort()) + ", " +
                                               QByteArray::number(free) + "\n[none]\n[zero]\nports=0\n");
    QSettings settings(ini, QSettings::IniFormat);
    const QString portFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/current.port";
    QFile::remove(portFile);
    EchoHandler handler;
    {
        settings.beginGroup("listener");
        HttpListener listener(&settings, &handler);
        settings.endGroup();
        EXPECT_TRUE(listener.isListening());
        EXPECT_EQ(listener.boundPort(), free);
        EXPECT_EQ(listener.serverAddress(), QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(TestEnv::readFile(portFile), QByteArray::number(free));
    }
    for (const char* group : {"none", "zero"}) {
        settings.beginGroup(group);
        HttpListener listener(&settings, &handler);
        settings.endGroup();
        EXPECT_FALSE(listener.isListening()) << group;
        EXPECT_EQ(listener.boundPort(), 0u);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Writes nothing at all.
class SilentHandler : public HttpRequestHandler {
public:
    void service(HttpRequest&, HttpResponse&) override {}
};

TEST(HttpConnectionHandler, AnswersAndFramesConnections)
{
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray expected;
        bool closed;
        int handler;  // 0 echo, 1 base class, 2 silent
    };
    const Case table[] = {
        {"two requests in one packet", "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 1\r\n\r\nx",
         okReply("GET /a") + okReply("POST /b"), false, 0},
        {"HTTP/1.0 without keep-alive closes", "GET /c HTTP/1.0\r\n\r\n", okReply("GET /c"), true, 0},
        {"HTTP/1.0 with keep-alive stays open", "GET /c HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", okReply("GET /c"),
         false, 0},
        {"Connection: Close closes", "GET /d HTTP/1.1\r\nConnection: Close\r\n\r\n", okReply("GET /d"), true, 0},
        {"a broken request line", "garbage\r\n",
         "HTTP/1.1 413 entity too large\r\nConnection: close\r\n\r\n413 Entity too large\r\n", true, 0},
        {"a chunked request body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         "HTTP/1.1 501 not implemented\r\nConnection: close\r\n\r\n501 not implemented\r\n", true, 0},
        {"a handler without service", "GET / HTTP/1.1\r\n\r\n",
         "HTTP/1.1 501 not implemented\r\nContent-Length: 19\r\n\r\n501 not implemented", false, 1},
        {"a handler that writes nothing", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         false, 2},
    };
    EchoHandler echo;
    HttpRequestHandler base;
    SilentHandler silent;
    HttpRequestHandler* handlers[] = {&echo, &base, &silent};
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // Silence ends no connection within the test's waits: a close is the answer's.
        TestServer server(handlers[c.handler], "readTimeout=20000\n");
        TestClient client;
        ASSERT_TRUE(client.connect(server.port));
        client.send(c.request);
        EXPECT_TRUE(client.waitForBytes(c.expected.size()));
        if (c.closed)
            EXPECT_TRUE(client.waitForClose());
        else
            TestEnv::processEventsFor(100);
        EXPECT_EQ(client.received.toStdString(), c.expected.toStdString());
        EXPECT_EQ(client.isOpen(), !c.closed);
        if (!c.closed) {
            // The connection is kept alive for a further request.
            client.received.clear();
            client.send("GET /again HTTP/1.1\r\n\r\n");
            EXPECT_TRUE(client.waitForBytes(1));
        }
    }
}

// What a new client asking "GET /next" is answered. The client may see a connection's close a
// moment before the handler's thread has finished with it, so a 503 in that moment is tried again.
QByteArray answerToNextClient(quint16 port)
{
    QByteArray answer;
    for (int attempt = 0; attempt < 20 && answer != okReply("GET /next"); ++attempt) {
        if (attempt > 0)
            TestEnv::processEventsFor(100);
        TestClient next;
        if (!next.connect(port))
            continue;
        next.send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
        next.waitForClose();
        answer = next.received;
    }
    return answer;
}

// A connection that goes silent is closed after "readTimeout" (a head that stopped is told
// 408): idle before a request, in the middle of a head, idle between requests, and in the middle
// of a body (with no least rate for it). Meanwhile it holds no handler: a new client is served,
// also when the only handler is the kept-alive connection's, which then waits in the listener.
TEST(HttpConnectionHandler, SilentClientsAreClosedAndHoldNoHandler)
{
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray answer;  // what the silent client gets before the end
    };
    const QByteArray timedOut = "HTTP/1.1 408 request timeout\r\nConnection: close\r\n\r\n408 request timeout\r\n";
    const Case table[] = {
        {"connected, nothing sent", "", ""},
        {"a head that never ends", "GET / HTTP/1.1\r\nHost: 127", timedOut},
        {"kept alive after an answer", "GET /k HTTP/1.1\r\n\r\n", okReply("GET /k")},
        {"a body that stops", "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", ""},
    };
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=1500\nmaxThreads=1\nminBodyRate=0\n");
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestClient idle;
        ASSERT_TRUE(idle.connect(server.port));
        if (!c.sent.isEmpty())
            idle.send(c.sent);
        QElapsedTimer clock;
        clock.start();
        if (c.sent.startsWith("GET /k")) {
            ASSERT_TRUE(idle.waitForBytes(okReply("GET /k").size()));
        }
        TestClient next;
        ASSERT_TRUE(next.connect(server.port));
        next.send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(next.waitForClose());
        EXPECT_EQ(next.received, okReply("GET /next"));

        EXPECT_TRUE(idle.waitForClose(8000));
        EXPECT_GE(clock.elapsed(), 1100);
        EXPECT_LT(clock.elapsed(), 8000);
        EXPECT_EQ(idle.received, c.answer);
    }
}

// A client that sends a byte now and then is never silent for long, yet its request has a
// time of its own from its first byte: the head within "headTimeout", the whole request
// within "requestTimeout". It is answered 408 and the handler serves the next client.
TEST(HttpConnectionHandler, ATricklingRequestIsAnswered408)
{
    struct Case {
        const char* name;
        QByteArray head;  // sent at once
        char trickled;    // then this, one byte every 200 ms, for far longer than the limits
    };
    const Case table[] = {
        {"a head that trickles", "GET / HTTP/1.1\r\nX-Slow: ", 'h'},
        {"a body that trickles", "POST /p HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", 'b'},
    };
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=5000\nheadTimeout=1000\nrequestTimeout=2000\nmaxThreads=1\n");
    const QByteArray timedOut = "HTTP/1.1 408 request timeout\r\nConnection: close\r\n\r\n408 request timeout\r\n";
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TestClient slow;
        ASSERT_TRUE(slow.connect(server.port));
        slow.send(c.head);
        // The byte goes past the client's socket object: the server answers about when a byte is
        // due (its limits are whole ticks) and drops what still comes for a while, then resets the
        // connection. A failed send through the socket object would abort it and throw away the
        // answer it has not yet handed over.
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] {
            if (slow.isOpen())
                ::send(int(slow.socket.socketDescriptor()), &c.trickled, 1, MSG_NOSIGNAL);
        });
        trickle.start(200);
        // 150 bytes at 200 ms: half a minute, had nothing stopped it.
        EXPECT_TRUE(slow.waitUntil([&](const QByteArray& d) { return d.size() >= timedOut.size(); }, 30000));
        trickle.stop();
        EXPECT_TRUE(slow.waitForClose());
        EXPECT_EQ(slow.received, timedOut);

        EXPECT_EQ(answerToNextClient(server.port), okReply("GET /next"));
    }
}

TEST(HttpConnectionHandler, AClientThatStopsReadingIsDroppedAfterTheWriteTimeout)
{
    const QString root = TestEnv::makeDir("slowreader");
    TestEnv::writeFile(root + "/big.bin", QByteArray(48 * 1024 * 1024, 'b'));
    const QString ini = TestEnv::writeFile(root + "/docroot.ini", "[docroot]\npath=.\nmaxCachedFileSize=1000\n");
    QSettings docSettings(ini, QSettings::IniFormat);
    docSettings.beginGroup("docroot");
    StaticFileController files(&docSettings);
    TestServer server(&files, "readTimeout=500\nmaxThreads=1\n");

    TestClient stalled;
    stalled.socket.setReadBufferSize(4096);  // takes almost nothing from the connection
    ASSERT_TRUE(stalled.connect(server.port));
    stalled.send("GET /big.bin HTTP/1.1\r\n\r\n");
    TestEnv::processEventsFor(200);

    QElapsedTimer clock;
    clock.start();
    bool served = false;
    while (!served && clock.elapsed() < 10000) {
        TestClient next;
        if (!next.connect(server.port))
            continue;
        next.send("GET /missing HTTP/1.1\r\n\r\n");
        next.waitUntil([](const QByteArray& d) { return d.contains("404 not found") || d.contains("503"); }, 2000);
        served = next.received.startsWith("HTTP/1.1 404");
        if (!served)
            TestEnv::processEventsFor(100);
    }
    EXPECT_TRUE(served) << "the handler stayed blocked on the stalled client";
    EXPECT_LT(clock.elapsed(), 5000);
}

// Records the requests whose connection ended while they still existed.
class LosingHandler : public HttpRequestHandler {
public:
    void service(HttpRequest& request, HttpResponse& response) override
    {
        // Waits like a handler that asks the GUI thread for something.
        QEventLoop loop;
        QTimer::singleShot(600, &loop, &QEventLoop::quit);
        loop.exec();
        statusAfterWait = request.getStatus();
        response.write("late", true);
    }
    void connectionLost(HttpRequest* request) override
    {
        lostStatus = request->getStatus();
        ++lost;
    }
    std::atomic<int> lost{0};
    std::atomic<int> lostStatus{-1};
    std::atomic<int> statusAfterWait{-1};
};

TEST(HttpConnectionHandler, ConnectionLostReachesTheRequestHandler)
{
    LosingHandler handler;
    TestServer server(&handler, "readTimeout=5000\nmaxThreads=1\n");
    {
        // Gone in the middle of a body.
        TestClient client;
        ASSERT_TRUE(client.connect(server.port));
        client.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
        TestEnv::processEventsFor(100);
        client.socket.abort();
        ASSERT_TRUE(TestEnv::waitFor([&] { return handler.lost == 1; }));
        EXPECT_EQ(handler.lostStatus, HttpRequest::Aborted);
    }
    {
        // Gone while the request is served; the handler stays taken until service returns.
        // The first client's handler may still be on its way back to the pool: a 503 in that
        // moment is tried again.
        std::unique_ptr<TestClient> client;
        for (int attempt = 0; attempt < 20; ++attempt) {
            client = std::make_unique<TestClient>();
            ASSERT_TRUE(client->connect(server.port));
            client->send("GET / HTTP/1.1\r\n\r\n");
            TestEnv::processEventsFor(150);
            if (!client->received.startsWith("HTTP/1.1 503"))
                break;
        }
        ASSERT_FALSE(client->received.startsWith("HTTP/1.1 503"));
        client->socket.abort();
        ASSERT_TRUE(TestEnv::waitFor([&] { return handler.lost == 2; }));
        EXPECT_EQ(handler.statusAfterWait, -1);
        ASSERT_TRUE(TestEnv::waitFor([&] { return handler.statusAfterWait != -1; }));
        EXPECT_EQ(handler.statusAfterWait, HttpRequest::Aborted);
        TestClient next;
        ASSERT_TRUE(next.connect(server.port));
        next.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(next.waitUntil([](const QByteArray& d) { return d.endsWith("late"); }));
    }
}

// Serves until the test lets it go, without an event loop (as a long operation would).
class BlockingHandler : public HttpRequestHandler {
public:
    void service(HttpRequest&, HttpResponse& response) override
    {
        entered = true;
        while (!released)
            QThread::msleep(10);
        response.write("finished anyway", true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

// A handler still serving when its pool goes is never killed: the pool waits a bounded time,
// the request is finished and answered, and the pool goes once the thread has ended.
TEST(HttpConnectionHandlerPool, AHandlerStillServingIsNeverKilled)
{
    BlockingHandler handler;
    TestServer server(&handler, "readTimeout=20000\ncleanupInterval=100\n");
    const QPointer<HttpConnectionHandlerPool> pool = server.pool();
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send("GET /slow HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(TestEnv::waitFor([&] { return handler.entered.load(); }));

    QElapsedTimer clock;
    clock.start();
    delete server.listener;
    server.listener = nullptr;
    EXPECT_LT(clock.elapsed(), 10000);  // the wait is bounded (3000 ms)
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->stoppingCount(), 1);

    handler.released = true;
    EXPECT_TRUE(client.waitUntil([](const QByteArray& d) { return d.endsWith("finished anyway"); }));
    EXPECT_TRUE(TestEnv::waitFor([&] { return pool.isNull(); }, 5000));
}

// Asks the GUI thread a question (as a PIN or save dialog does) and answers what came back.
// The "dialog" runs its own event loop on the GUI thread until the hand-over interrupts it;
// whileShown runs on the GUI thread while it is shown.
class DialogAskingHandler : public HttpRequestHandler {
public:
    void service(HttpRequest&, HttpResponse& response) override
    {
        const bool answered = GuiHandOver::run(
            [this] {
                QEventLoop dialog;
                shownDialog = &dialog;
                QTimer::singleShot(0, whileShown);
                QTimer::singleShot(8000, &dialog, &QEventLoop::quit);  // the user closes it at last
                dialog.exec();
                shownDialog = nullptr;
            },
            [this] {
                if (shownDialog)
                    shownDialog->quit();
            });
        response.write(answered ? "answered" : "cancelled", true);
    }
    std::function<void()> whileShown;
    QEventLoop* shownDialog = nullptr;  // used on the GUI thread only
};

// The service stops while a handler waits for the GUI thread, which is busy with that very
// dialog: the waiting handler is answered "cancelled", finishes its request and its thread
// ends at once, so nothing is left running and the pool goes.
TEST(HttpConnectionHandlerPool, AHandlerWaitingForTheGuiThreadIsCancelledAndEnds)
{
    DialogAskingHandler handler;
    TestServer server(&handler, "readTimeout=20000\n");
    const QPointer<HttpConnectionHandlerPool> pool = server.pool();
    int leftRunning = -1;
    handler.whileShown = [&] {
        GuiHandOver::cancelWaiting();
        delete server.listener;
        server.listener = nullptr;
        leftRunning = pool ? pool->stoppingCount() : 0;
    };
    TestClient client;
    ASSERT_TRUE(client.connect(server.port));
    client.send("GET /sign HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.waitUntil([](const QByteArray& d) { return d.endsWith("cancelled"); }, 15000))
        << client.received.toStdString();
    EXPECT_EQ(leftRunning, 0);
    EXPECT_TRUE(TestEnv::waitFor([&] { return pool.isNull(); }, 5000));
}

TEST(HttpConnectionHandlerPool, IdleHandlersAreRetiredDownToTheMinimum)
{
    EchoHandler echo;
    TestServer server(&echo, "readTimeout=5000\nminThreads=1\ncleanupInterval=50\n");
    {
        std::vector<std::unique_ptr<TestClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<TestClient>());
            ASSERT_TRUE(clients.back()->connect(server.port));
            clients.back()->send("GET / HTTP/1.1\r\n\r\n");
        }
        for (auto& client : clients)
            EXPECT_TRUE(client->waitForBytes(1));
        EXPECT_EQ(server.pool()->handlerCount(), 4);
    }
    EXPECT_TRUE(TestEnv::waitFor([&] { return server.pool()->handlerCount() == 1; }));
    TestEnv::processEventsFor(200);
    EXPECT_EQ(server.pool()->handlerCount(), 1);
}

}  // namespace
