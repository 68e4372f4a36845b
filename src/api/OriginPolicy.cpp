/*
 * Decides which browser origins and Host headers are accepted. Configured origins are normalized
 * on construction, and isAllowed normalizes the incoming origin the same way, so plain string
 * comparison is enough. While the list is empty, loopback names are accepted instead, and
 * bridgeMasters expresses the same rule as patterns. The Host checks do not depend on the list: a
 * quick byte test handles the common form and the full parser the rest.
 */
#include "api/OriginPolicy.h"

#include <QSettings>
#include <QUrl>
#include <cstring>

namespace {

// The IPv6 entry keeps its brackets because splitHostPort leaves them on the host.
const char* const loopbackHosts[] = {"localhost", "127.0.0.1", "[::1]"};

// Splits "host[:port]" (host may be a bracketed IPv6 address); false when malformed.
bool splitHostPort(const QString& text, QString& host, QString& port)
{
    if (text.startsWith('[')) {
        const int close = text.indexOf(']');
        if (close < 0)
            return false;
        // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and "8080".
        host = text.left(close + 1);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty()) {
            port.clear();
            return true;
        }
        if (!rest.startsWith(':'))
            return false;
        port = rest.mid(1);
    } else {
        // Splitting at the first colon makes an unbracketed "::1" fail, as its host part is empty.
        const int colon = text.indexOf(':');
        if (colon < 0) {
            host = text;
            port.clear();
            return !host.isEmpty();
        }
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (host.isEmpty())
        return false;
    bool ok = false;
    const int value = port.toInt(&ok);
    // Comparing with the number written back rejects other spellings of a port, such as "080" or
    // "+80".
    return ok && value > 0 && value < 65536 && port == QString::number(value);
}

bool isLoopbackName(const QString& host)
{
    for (const char* name : loopbackHosts) {
        if (host.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

OriginPolicy::OriginPolicy(const QStringList& allowedOrigins)
{
    for (const QString& origin : allowedOrigins) {
        const QString normalized = normalize(origin.trimmed());
        // Entries that are not origins are dropped silently; if none remains, the loopback default
        // applies.
        if (!normalized.isEmpty() && !origins.contains(normalized))
            origins.append(normalized);
    }
}

OriginPolicy OriginPolicy::fromSettings(QSettings& settings)
{
    // QSettings splits an unquoted comma-separated INI value into a list itself.
    const QVariant value = settings.value("listener/allowedOrigins");
    QStringList list;
    if (value.type() == QVariant::StringList)
        list = value.toStringList();
    else
        list = value.toString().split(',', Qt::SkipEmptyParts);
    return OriginPolicy(list);
}

QString OriginPolicy::normalize(const QString& origin)
{
    QString text = origin.trimmed();
    // Only one slash is removed; a path or a second slash is still in the authority and makes the
    // text invalid.
    if (text.endsWith('/'))
        text.chop(1);
    const int sep = text.indexOf(QLatin1String("://"));
    if (sep <= 0)
        return {};
    const QString scheme = text.left(sep).toLower();
    if (scheme != "http" && scheme != "https")
        return {};
    QString host;
    QString port;
    const QString authority = text.mid(sep + 3);
    if (authority.contains('/') || authority.contains('@') || authority.contains('?') || authority.contains('#') ||
        authority.contains(' ') || !splitHostPort(authority, host, port))
        return {};
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443"))
        port.clear();
    return scheme + "://" + host.toLower() + (port.isEmpty() ? QString() : ":" + port);
}

namespace {

// The usual Host header of a loopback request, read on its bytes: a loopback name and
// perhaps a port written the plain way. Anything else is left to the full check.
bool isPlainLoopbackHost(const QByteArray& hostHeader)
{
    for (const char* name : loopbackHosts) {
        const int length = int(std::strlen(name));
        // A match on the prefix alone is enough to go on, since none of the names begins with
        // another; the bytes after it decide below.
        if (hostHeader.size() < length || qstrnicmp(hostHeader.constData(), name, uint(length)) != 0)
            continue;
        if (hostHeader.size() == length)
            return true;
        const char* port = hostHeader.constData() + length;
        const int digits = hostHeader.size() - length - 1;
        // False only means "not plain" here. For "localhost:" digits is 0, and testing that first
        // keeps port[1] from being read.
        if (*port != ':' || digits < 1 || digits > 5 || port[1] == '0')
            return false;
        int value = 0;
        for (int i = 1; i <= digits; ++i) {
            if (port[i] < '0' || port[i] > '9')
                return false;
            // Five digits at most keep value within 99999, so the int cannot overflow before the
            // range test.
            value = value * 10 + (port[i] - '0');
        }
        return value < 65536;
    }
    return false;
}

}  // namespace

bool OriginPolicy::isLoopbackHostHeader(const QByteArray& hostHeader)
{
    // The QString is built only when the byte test fails, for example for a header with
    // surrounding spaces.
    return isPlainLoopbackHost(hostHeader) || isLoopbackHost(QString::fromLatin1(hostHeader));
}

bool OriginPolicy::isLoopbackHost(const QString& hostHeader)
{
    QString host;
    QString port;
    if (!splitHostPort(hostHeader.trimmed(), host, port))
        return false;
    return isLoopbackName(host);
}

bool OriginPolicy::isAllowed(const QString& origin, const QString& requestHost) const
{
    const QString normalized = normalize(origin);
    if (normalized.isEmpty())
        return false;  // "null" and other opaque origins
    const QString authority = normalized.mid(normalized.indexOf(QLatin1String("://")) + 3);
    QString host;
    QString port;
    // The result can be ignored because normalize has already split this authority successfully.
    splitHostPort(authority, host, port);

    // The service's own pages (the bridge page) reach it as the same origin.
    if (!requestHost.isEmpty() && isLoopbackName(host)) {
        QString ownHost;
        QString ownPort;
        if (splitHostPort(requestHost.trimmed(), ownHost, ownPort) && ownHost.compare(host, Qt::CaseInsensitive) == 0 &&
            ownPort == port)
            return true;
    }
    // Any port passes here, whereas a configured origin must match with its port.
    if (origins.isEmpty())
        return isLoopbackName(host);
    return origins.contains(normalized);
}

QStringList OriginPolicy::bridgeMasters() const
{
    if (!origins.isEmpty())
        return origins;
    QStringList masters;
    for (const char* scheme : {"http", "https"}) {
        for (const char* host : loopbackHosts) {
            // Each host needs both patterns, one without a port and one for any port: two schemes
            // and three hosts give twelve entries.
            masters << QStringLiteral("%1://%2").arg(QLatin1String(scheme), QLatin1String(host));
            masters << QStringLiteral("%1://%2:*").arg(QLatin1String(scheme), QLatin1String(host));
        }
    }
    return masters;
}
