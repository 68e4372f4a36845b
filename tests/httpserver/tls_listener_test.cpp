// With the listener certificate and key in place the same port speaks HTTPS.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>

#include "ServerFixture.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

namespace {

// The same empty ini text is used for both servers, so only the presence of the two files at the
// default place decides between plain HTTP and TLS.
TEST(HttpsListener, ServesTlsWithTheListenerCertificate)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString cert = folder + "/Varnook.crt";
    const QString key = folder + "/Varnook.pem";
    // Files left by an earlier run would make the first server start with TLS.
    QFile::remove(cert);
    QFile::remove(key);
    EchoHandler echo;
    {
        TestServer plain(&echo, "");
        EXPECT_FALSE(plain.pool()->tlsEnabled());
        EXPECT_FALSE(listenerCertificateValid(plain.settings.get()));
    }

    // The certificate is self-signed, so the client can use it as its own authority, and the key
    // has no passphrase that would have to be asked for.
    ASSERT_EQ(
        TestEnv::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                                 "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"}),
        0);
    TestServer server(&echo, "");
    ASSERT_TRUE(server.pool()->tlsEnabled());
    EXPECT_TRUE(listenerCertificateValid(server.settings.get()));

    QSslSocket client;
    QSslConfiguration config = client.sslConfiguration();
    // Peer verification stays on with this certificate as the only authority, so the handshake
    // completes only if the server presents it.
    config.setCaCertificates(QSslCertificate::fromPath(cert));
    client.setSslConfiguration(config);
    bool encrypted = false;
    QObject::connect(&client, &QSslSocket::encrypted, [&] { encrypted = true; });
    // Connects by address but verifies the name "localhost", which the certificate carries as its
    // alternative name.
    client.connectToHostEncrypted("127.0.0.1", server.port, "localhost");
    // Waiting this way keeps the event loop running, which the listener in this thread needs for
    // its side of the handshake.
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

namespace {

// openssl s_client against the port with one TLS 1.2 cipher suite (or TLS 1.3); true when
// the handshake succeeded. Runs while this thread keeps the listener's loop turning.
bool handshakeWith(quint16 port, const QStringList& protocolAndCipher)
{
    QProcess client;
    client.start("openssl",
                 QStringList{"s_client", "-connect", "127.0.0.1:" + QString::number(port)} + protocolAndCipher);
    if (!client.waitForStarted(5000))
        return false;
    // At the end of its input s_client quits after the handshake; with the input open it would
    // stay connected until the wait below runs out.
    client.closeWriteChannel();
    EXPECT_TRUE(TestEnv::waitFor([&] { return client.state() == QProcess::NotRunning; }, 20000));
    const QByteArray out = client.readAllStandardOutput();
    // The exit code alone is not relied on: s_client prints "Cipher is (NONE)" when no suite was
    // agreed, so a named cipher is required as well.
    return client.exitCode() == 0 && out.contains("Cipher is ") && !out.contains("Cipher is (NONE)");
}

}  // namespace

// TLS 1.2 offers forward secrecy with authenticated encryption only; TLS 1.3 as OpenSSL has it.
TEST(HttpsListener, Tls12OffersOnlyEcdheWithAeadSuites)
{
    EchoHandler echo;
    TestServer server(&echo, TlsFiles::make().listenerKeys());
    ASSERT_TRUE(server.pool()->tlsEnabled());
    // A suite must have both ECDHE and an AEAD cipher to be accepted. The last row has forward
    // secrecy and GCM, yet is refused because its key exchange is finite-field DHE.
    const struct {
        const char* cipher;
        bool accepted;
    } table[] = {
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
        {"ECDHE-RSA-AES128-SHA", false},     // CBC with SHA-1
        {"ECDHE-RSA-AES256-SHA384", false},  // CBC
        {"AES128-GCM-SHA256", false},        // RSA key exchange
        {"AES256-SHA", false},
        {"DHE-RSA-AES128-GCM-SHA256", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.cipher);
        // The -cipher option governs TLS 1.2 and below only. Without -tls1_2 the client could
        // agree on TLS 1.3 and succeed whatever suite the row names.
        EXPECT_EQ(handshakeWith(server.port, {"-tls1_2", "-cipher", row.cipher}), row.accepted);
    }
    EXPECT_TRUE(handshakeWith(server.port, {"-tls1_3"}));
}
