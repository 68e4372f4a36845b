#include "crypto/ApplicationProxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#include <string>

#include "crypto/URLStreamWin.h"
#include "platform/http/HttpTransfer.h"

namespace {

// The application proxy that start-up configured, for this URL. Without one (or when the
// system configuration was asked for) the system's settings apply, that is the environment.
Platform::Http::Proxy applicationProxyFor(const std::string& url)
{
    using Kind = Platform::Http::Proxy::Kind;
    Platform::Http::Proxy proxy;
    proxy.kind = Kind::Environment;
    if (QNetworkProxyFactory::usesSystemConfiguration())
        return proxy;
    const QNetworkProxy::ProxyType configured = QNetworkProxy::applicationProxy().type();
    if (configured != QNetworkProxy::HttpProxy && configured != QNetworkProxy::HttpCachingProxy &&
        configured != QNetworkProxy::Socks5Proxy)
        return proxy;
    const QList<QNetworkProxy> found =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QString::fromStdString(url))));
    const QNetworkProxy chosen = found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
    switch (chosen.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            proxy.kind = Kind::Http;
            break;
        case QNetworkProxy::Socks5Proxy:
            proxy.kind = Kind::Socks5;
            break;
        default:  // loopback destinations and the like go direct
            proxy.kind = Kind::None;
            return proxy;
    }
    proxy.host = chosen.hostName().toStdString();
    proxy.port = chosen.port();
    proxy.user = chosen.user().toStdString();
    proxy.password = chosen.password().toStdString();
    return proxy;
}

}  // namespace

void useApplicationProxy()
{
    URLStreamWin::setProxyLookup(&applicationProxyFor);
}
