#pragma once

#include <QByteArray>
#include <QString>

#include "platform/openssl/OpenSsl.h"

namespace Platform {

// The server side of TLS that every connection of a listener shares: its certificate
// chain and private key, TLS 1.2 or later, no client certificate asked for. Built once and
// then only read, so connections on different threads may use it at the same time.
class TlsServerContext {
public:
    // certificatesPem: the server's own certificate first, then the rest of its chain;
    // keyPem: its private key, unencrypted. Either may be empty or broken: the context is
    // still made, and handshakes then fail (problem() says why).
    TlsServerContext(const QByteArray& certificatesPem, const QByteArray& keyPem);
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    SSL_CTX* handle() const { return context.get(); }
    // Empty when certificate and key were taken.
    const QString& problem() const { return trouble; }

private:
    OpenSsl::SslCtxPtr context;
    QString trouble;
};

}  // namespace Platform
