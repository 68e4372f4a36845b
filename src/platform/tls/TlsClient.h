#pragma once

#include <QByteArray>
#include <functional>
#include <string>
#include <vector>

#include "platform/openssl/OpenSsl.h"

// A TLS client connection over TCP with OpenSSL. Never weaker than TLS 1.2, and the server
// is always verified: its chain must lead to one of the trust anchors given, be fit for
// server authentication, and name the host connected to (DNS name or IP address).
// Blocking, one connection per object; not shared between threads.
namespace Platform {
namespace Tls {

// Picks a client certificate when the server asks for one and none was set. acceptedIssuers
// holds the DER names the server accepts (may be empty). Returns true with a new reference
// to a certificate and its key (the caller of the chooser takes both), false to go on
// without a certificate.
using ClientCertificateChooser =
    std::function<bool(const std::vector<QByteArray>& acceptedIssuers, X509** certificate, EVP_PKEY** key)>;

class TlsClient {
public:
    TlsClient();
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Certificates (DER or PEM) that anchor the server's chain. Without any, no server
    // can be verified and every connection fails.
    void addTrustAnchor(const QByteArray& certificate);
    // The client certificate and key offered when the server asks; both referenced, not taken.
    void setClientCertificate(X509* certificate, EVP_PKEY* key);
    void setClientCertificateChooser(ClientCertificateChooser chooser);

    // Connects and completes the handshake including the server check. False with an
    // error text on any failure; the connection is then closed.
    bool connect(const std::string& host, int port, std::string* error);

    bool writeAll(const char* data, size_t size, std::string* error);
    // Reads what is available: a byte count > 0, 0 at the end of the stream (the server's
    // close notification, or the connection closed), -1 on an error.
    long read(char* data, size_t size, std::string* error);
    // Sends the close notification and closes the socket.
    void close();

    bool isConnected() const { return ssl != nullptr; }
    // The negotiated protocol ("TLSv1.2", "TLSv1.3"), empty without a connection.
    std::string protocol() const;

private:
    static int clientCertificateCallback(SSL* ssl, X509** certificate, EVP_PKEY** key);
    void release();

    OpenSsl::SslCtxPtr context;
    OpenSsl::SslPtr ssl;
    int socketFd = -1;
    OpenSsl::X509Ptr clientCertificate;
    OpenSsl::EvpPkeyPtr clientKey;
    ClientCertificateChooser chooser;
    std::vector<OpenSsl::X509Ptr> anchors;
};

}  // namespace Tls
}  // namespace Platform
