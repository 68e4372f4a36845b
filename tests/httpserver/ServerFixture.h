#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QTcpSocket>
#include <memory>

#include "TestEnv.h"
#include "httpserver/HttpConnectionHandlerPool.h"
#include "httpserver/HttpListener.h"
#include "httpserver/HttpRequestHandler.h"

// A listener on a free loopback port in this process, configured through an INI file of
// its own. Its handler threads serve while the test waits with TestEnv::waitFor, which
// keeps the listener's (this thread's) event loop turning.
class TestServer {
public:
    TestServer(HttpRequestHandler* handler, const QByteArray& listenerKeys)
    {
        port = TestEnv::freePort();
        const QString ini = TestEnv::writeFile(TestEnv::root() + "/server-" + QString::number(port) + ".ini",
                                               "[listener]\nports=" + QByteArray::number(port) + "\n" + listenerKeys);
        settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
        settings->beginGroup("listener");
        listener = new HttpListener(settings.get(), handler, nullptr);
    }
    ~TestServer()
    {
        delete listener;
        // The pool goes with its threads before the settings and the handler.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    HttpConnectionHandlerPool* pool() const { return listener->connectionPool(); }

    quint16 port = 0;
    std::unique_ptr<QSettings> settings;
    HttpListener* listener = nullptr;
};

// A raw client connection on this thread.
class TestClient {
public:
    TestClient()
    {
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this] { connected = true; });
    }
    // True once connected (the server may have closed the connection again since).
    bool connect(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return TestEnv::waitFor([&] { return connected; });
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Collects what arrives until pred(received) holds or the time is over.
    template <typename Pred>
    bool waitUntil(Pred pred, int timeoutMs = 5000)
    {
        return TestEnv::waitFor(
            [&] {
                received += socket.readAll();
                return pred(received);
            },
            timeoutMs);
    }
    bool waitForBytes(int count, int timeoutMs = 5000)
    {
        return waitUntil([count](const QByteArray& d) { return d.size() >= count; }, timeoutMs);
    }
    bool waitForClose(int timeoutMs = 5000)
    {
        return waitUntil([&](const QByteArray&) { return socket.state() == QAbstractSocket::UnconnectedState; },
                         timeoutMs);
    }
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QTcpSocket socket;
    QByteArray received;
    bool connected = false;
};

// Answers every request with its method and path.
class EchoHandler : public HttpRequestHandler {
public:
    void service(HttpRequest& request, HttpResponse& response) override;
};
