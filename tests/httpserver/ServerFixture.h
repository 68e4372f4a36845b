#pragma once

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <memory>

#include "TestEnv.h"
#include "httpserver/HttpConnectionHandlerPool.h"
#include "httpserver/HttpListener.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpRequestHandler.h"
#include "httpserver/HttpResponse.h"

// A listener on a free loopback port in this process, configured through an INI file of
// its own. It serves on a thread of its own, as in the service; the test's clients run on the
// test's thread while it waits with TestEnv::waitFor, which keeps that thread's events turning.
class TestServer {
public:
    TestServer(HttpRequestHandler* handler, const QByteArray& listenerKeys)
    {
        port = TestEnv::freePort();
        const QString ini = TestEnv::writeFile(TestEnv::root() + "/server-" + QString::number(port) + ".ini",
                                               "[listener]\nports=" + QByteArray::number(port) + "\n" + listenerKeys);
        settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
        settings->beginGroup("listener");
        listener = new HttpListener(settings.get(), handler);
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

// A localhost certificate and key made by openssl for this test process, and the
// listener keys that make a TestServer speak TLS with them.
struct TlsFiles {
    QString cert;
    QString key;
    QByteArray listenerKeys() const { return "sslCertFile=" + cert.toUtf8() + "\nsslKeyFile=" + key.toUtf8() + "\n"; }

    static const TlsFiles& make()
    {
        static const TlsFiles files = [] {
            const QString dir = TestEnv::makeDir("tls");
            TlsFiles f{dir + "/localhost.crt", dir + "/localhost.pem"};
            TestEnv::run("openssl",
                         {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f.key, "-out", f.cert, "-days",
                          "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
            return f;
        }();
        return files;
    }
};

// A raw client connection on this thread, plain or TLS.
class TestClient {
public:
    TestClient()
    {
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this] { connected = true; });
        QObject::connect(&socket, &QSslSocket::encrypted, &socket, [this] { encrypted = true; });
    }
    // True once connected (the server may have closed the connection again since).
    bool connect(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return TestEnv::waitFor([&] { return connected; });
    }
    // True once the TLS handshake with a server holding the certificate caFile is done.
    bool connectTls(quint16 port, const QString& caFile)
    {
        QSslConfiguration config = socket.sslConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(caFile));
        socket.setSslConfiguration(config);
        socket.connectToHostEncrypted("127.0.0.1", port, "localhost");
        return TestEnv::waitFor([&] { return encrypted; });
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

    QSslSocket socket;
    QByteArray received;
    bool connected = false;
    bool encrypted = false;
};

// The answer of EchoHandler (or any handler that writes body in one piece).
inline QByteArray okReply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Answers every request with its method and path.
class EchoHandler : public HttpRequestHandler {
public:
    void service(HttpRequest& request, HttpResponse& response) override;
};

// Answers a POST with the size and digest of the body it was handed, anything else with its
// method and path.
class BodyDigestHandler : public HttpRequestHandler {
public:
    static QByteArray digestOf(const QByteArray& body)
    {
        return QByteArray::number(body.size()) + " " + QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
    }
    void service(HttpRequest& request, HttpResponse& response) override
    {
        if (request.getMethod() == "POST")
            response.write(digestOf(request.getBody()), true);
        else
            response.write(request.getMethod() + " " + request.getPath(), true);
    }
};
