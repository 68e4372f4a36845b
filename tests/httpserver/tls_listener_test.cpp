// With the listener certificate and key in place the same port speaks HTTPS.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>

#include "ServerFixture.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

TEST(HttpsListener, ServesTlsWithTheListenerCertificate)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString cert = folder + "/Varnook.crt";
    const QString key = folder + "/Varnook.pem";
    QFile::remove(cert);
    QFile::remove(key);
    EchoHandler echo;
    {
        TestServer plain(&echo, "");
        EXPECT_FALSE(plain.pool()->tlsEnabled());
        EXPECT_FALSE(listenerCertificateValid(plain.settings.get()));
    }

    ASSERT_EQ(
        TestEnv::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                                 "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"}),
        0);
    TestServer server(&echo, "");
    ASSERT_TRUE(server.pool()->tlsEnabled());
    EXPECT_TRUE(listenerCertificateValid(server.settings.get()));

    QSslSocket client;
    QSslConfiguration config = client.sslConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(cert));
    client.setSslConfiguration(config);
    bool encrypted = false;
    QObject::connect(&client, &QSslSocket::encrypted, [&] { encrypted = true; });
    client.connectToHostEncrypted("127.0.0.1", server.port, "localhost");
    ASSERT_TRUE(TestEnv::waitFor([&] { return encrypted; })) << qPrintable(client.errorString());
    EXPECT_GE(int(client.sessionProtocol()), int(QSsl::TlsV1_2));
    client.write("GET /secure HTTP/1.1\r\n\r\n");
    QByteArray received;
    EXPECT_TRUE(TestEnv::waitFor([&] {
        received += client.readAll();
        return received.endsWith("GET /secure");
    }));
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n"));

    // A plain-HTTP client gets no answer from the TLS port.
    TestClient plain;
    ASSERT_TRUE(plain.connect(server.port));
    plain.send("GET / HTTP/1.1\r\n\r\n");
    plain.waitForClose(2000);
    EXPECT_FALSE(plain.received.startsWith("HTTP/1.1 200"));
    QFile::remove(cert);
    QFile::remove(key);
}

}  // namespace
