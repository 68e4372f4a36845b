#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QSettings;

// Which browser origins may use the local API. An administrator lists them in the INI
// group "listener", key "allowedOrigins" (comma-separated, e.g. "https://app.example.com");
// an empty list allows the loopback origins (http and https on localhost, 127.0.0.1 and
// [::1], any port). The service's own pages (same host and port) are always allowed.
class OriginPolicy {
public:
    OriginPolicy() = default;
    explicit OriginPolicy(const QStringList& allowedOrigins);

    // Reads "listener/allowedOrigins" from settings.
    static OriginPolicy fromSettings(QSettings& settings);

    // Scheme and host lower-cased, a trailing "/" and a default port removed; empty for
    // text that is not an origin.
    static QString normalize(const QString& origin);

    // True when host (a Host header value, with or without port) names a loopback host.
    static bool isLoopbackHost(const QString& host);
    // The same for the header's bytes (read as Latin-1).
    static bool isLoopbackHostHeader(const QByteArray& host);

    // True when a request carrying this Origin may be served. requestHost is the request's
    // Host header; an origin naming the same loopback host and port is the service itself.
    bool isAllowed(const QString& origin, const QString& requestHost = QString()) const;

    // Origins allowed as masters of the bridge page, as xdomain patterns ("*" for any port).
    QStringList bridgeMasters() const;

    bool usesLoopbackDefault() const { return origins.isEmpty(); }
    const QStringList& allowedOrigins() const { return origins; }

private:
    QStringList origins;  // normalized
};
