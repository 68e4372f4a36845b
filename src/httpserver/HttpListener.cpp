#include "httpserver/HttpListener.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstring>

#include "base/LogCategories.h"
#include "base/SettingsRegistry.h"
#include "httpserver/HttpConnectionHandlerPool.h"
#include "httpserver/HttpConnectionSteps.h"
#include "httpserver/ListenerCertificate.h"
#include "platform/connectionend/ConnectionEnd.h"
#include "platform/eventloop/StreamSocket.h"
#include "platform/ownusage/OwnUsage.h"
#include "platform/peeruid/LoopbackPeer.h"

namespace {
std::atomic<quint32> listeningPort{0};
// Descriptors kept free of connections: the service's other parts (the web engine of its
// windows, its helpers' sockets, the files of a request) must still get theirs when every
// connection a client can open is open. A process that runs out aborts in those parts.
constexpr long descriptorReserve = 32;
// How soon accepting starts again after the system refused a connection.
constexpr int acceptRetryMs = 100;
// How long a connection may take for its TLS handshake at most.
constexpr int helloTimeoutMs = 3000;
// A body this large is handed to a handler once this much of it is here: the handler reads the
// rest (under the same pace), while the work its request handler does on it may begin.
constexpr qint64 handOverBodyBytes = 65536;
}  // namespace

quint32 HttpListener::currentPort()
{
    return listeningPort.load();
}

HttpListener::HttpListener(QSettings* settings, HttpRequestHandler* requestHandler, QObject* parent)
    : QTcpServer(parent), settings(settings), requestHandler(requestHandler)
{
    timing.silenceMs = settings->value("readTimeout", 10000).toInt();
    timing.helloMs = helloTimeoutMs;
    timing.headMs = settings->value("headTimeout", 30000).toInt();
    timing.requestMs = settings->value("requestTimeout", 120000).toInt();
    timing.bodyRate = settings->value("minBodyRate", 1024).toLongLong();
    timing.handOverBodyBytes = handOverBodyBytes;
    limits = HttpRequest::Limits::fromSettings(settings);
    // The settings object comes with its group begun; the registry reads from the file's top.
    allowOtherUsers =
        Setting::read(Setting::listenerAllowOtherUsers, QSettings(settings->fileName(), QSettings::IniFormat));
    // The port first: a listener that gets none serves nothing, so it makes and installs no
    // certificate either. Connections wait in the backlog while the pool prepares TLS (which
    // may ask the user), so that none is served before it knows whether to speak HTTPS.
    listenOnFirstFreePort();
    const bool listening = isListening();
    if (listening)
        pauseAccepting();
    pool = new HttpConnectionHandlerPool(settings, requestHandler, listening);
    if (!listening)
        return;
    // Called on a handler's thread; the connection then waits here again. A listener that is
    // gone has stopped its handlers first, and they give nothing back while they stop.
    QThread* const own = thread();
    pool->setGiveBack([this, own](Platform::StreamSocket* socket, HttpRequest* request, const QElapsedTimer& start) {
        socket->handOver(own);
        QMetaObject::invokeMethod(
            this, [this, socket, request, start] { waitForRequest(socket, request, start); }, Qt::QueuedConnection);
    });
    connect(this, &QTcpServer::acceptError, this, &HttpListener::acceptRefused);
    resumeAccepting();
    // Web pages and the other programs look the port up here, once it serves as it will
    // (with its certificate, when it speaks HTTPS).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    QFile file(folder + "/current.port");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(port));
    else
        qWarning("HttpListener: cannot write %s", qPrintable(file.fileName()));
}

HttpListener::~HttpListener()
{
    quint32 own = port;
    listeningPort.compare_exchange_strong(own, 0);
    close();
    qCDebug(lcHttpServer, "HttpListener: closed");
    // The pool stops its handler threads and goes once they have ended.
    pool->shutdown();
    qCDebug(lcHttpServer, "HttpListener: destroyed");
}

QList<int> HttpListener::candidatePorts(const QStringList& entries)
{
    QList<int> candidates;
    for (const QString& entry : entries) {
        if (entry.contains('-')) {
            const QStringList pieces = entry.split('-');
            const int first = pieces.value(0).toInt();
            // No port lies above 65535; a mistyped range must not fill the memory.
            const int last = qMin(pieces.value(1).toInt(), 65535);
            for (int p = first; p <= last; ++p)
                candidates.append(p);
        } else {
            candidates.append(entry.toInt());
        }
    }
    return candidates;
}

void HttpListener::listenOnFirstFreePort()
{
    const QList<int> candidates = candidatePorts(settings->value("ports").toStringList());
    for (const int candidate : candidates) {
        tried.append(candidate);
        if (!listen(QHostAddress::LocalHost, quint16(candidate))) {
            qCDebug(lcHttpServer, "HttpListener: Cannot bind on port %i: %s", candidate, qPrintable(errorString()));
            allInUse = allInUse && serverError() == QAbstractSocket::AddressInUseError;
            lastBindError = errorString();
            continue;
        }
        if (serverPort() != candidate) {
            qCDebug(lcHttpServer, "HttpListener: Cannot bind on port %i got a different port %i", candidate,
                    int(serverPort()));
            close();
            allInUse = false;
            lastBindError = QStringLiteral("port %1 gave port %2").arg(candidate).arg(serverPort());
            continue;
        }
        qCDebug(lcHttpServer, "HttpListener: Listening on port %i", candidate);
        port = quint32(candidate);
        listeningPort.store(port);
        return;
    }
    qCritical("HttpListener: Cannot bind on any port!");
}

bool HttpListener::peerAllowed(qintptr handle)
{
    if (allowOtherUsers)
        return true;
    const std::optional<uid_t> owner = Platform::PeerUid::loopbackPeerUid(int(handle));
    if (owner && *owner == Platform::PeerUid::ownUid())
        return true;
    const qint64 key = owner ? qint64(*owner) : -1;
    if (!refusedOwnersLogged.contains(key)) {
        refusedOwnersLogged.insert(key);
        if (owner)
            qWarning("HttpListener: refusing connections of user %lld: the service serves its own user only", key);
        else
            qWarning("HttpListener: refusing a connection whose owner cannot be learned");
    }
    return false;
}

bool HttpListener::descriptorsLeft(qintptr handle)
{
    // Descriptors are handed out lowest first: a new one this high means that at most
    // limit - handle are free.
    const long limit = Platform::OwnUsage::descriptorLimit();
    const bool left = limit <= 0 || long(handle) < limit - descriptorReserve;
    if (!left && !shortOfDescriptors)
        qWarning(
            "HttpListener: refusing connections while fewer than %ld of the %ld descriptors the service may open "
            "are free",
            descriptorReserve, limit);
    else if (left && shortOfDescriptors)
        qWarning("HttpListener: descriptors are free again; connections are served");
    shortOfDescriptors = !left;
    return left;
}

void HttpListener::acceptRefused(QAbstractSocket::SocketError error)
{
    qCDebug(lcHttpServer, "HttpListener: a connection could not be accepted (%d): %s", int(error),
            qPrintable(errorString()));
    QTimer::singleShot(acceptRetryMs, this, [this] {
        if (isListening())
            resumeAccepting();
    });
}

void HttpListener::incomingConnection(qintptr handle)
{
    if (!peerAllowed(handle)) {
        // Closed without a byte either way: the other user's page tries its next port.
        Platform::ConnectionEnd::close(int(handle));
        return;
    }
    if (!descriptorsLeft(handle)) {
        if (pool->tlsEnabled()) {
            // A client on this port expects TLS: plain text would read as a broken handshake.
            Platform::ConnectionEnd::close(int(handle));
            return;
        }
        const char* const tooMany = HttpConnectionSteps::refusalText(503);
        Platform::ConnectionEnd::answerAndClose(int(handle), tooMany, std::strlen(tooMany));
        return;
    }
    qCDebug(lcHttpServer, "HttpListener: handle new connection");
    auto* socket = new Platform::StreamSocket();
    if (!socket->adopt(int(handle), false)) {
        qCritical("HttpListener: cannot initialize socket: %s", qPrintable(socket->errorString()));
        delete socket;
        return;
    }
    if (const Platform::TlsServerContext* tls = pool->tlsContext())
        socket->startServerTls(*tls);
    waitForRequest(socket, nullptr, QElapsedTimer());
}

void HttpListener::waitForRequest(Platform::StreamSocket* socket, HttpRequest* request, const QElapsedTimer& start)
{
    auto* waiting = new HttpWaitingConnection(socket, request, start, timing, limits, requestHandler, this);
    connect(waiting, &HttpWaitingConnection::ended, waiting, &QObject::deleteLater);
    // Queued: the connection is handed over from the loop, not from inside its socket's reading.
    connect(
        waiting, &HttpWaitingConnection::ready, waiting, [this, waiting] { dispatch(waiting); }, Qt::QueuedConnection);
    if (waiting->begin())
        dispatch(waiting);
}

void HttpListener::dispatch(HttpWaitingConnection* waiting)
{
    if (!waiting->isConnected())
        return;
    HttpConnectionHandler* handler = pool->acquireHandler();
    if (!handler) {
        qCDebug(lcHttpServer, "HttpListener: Too many incoming connections");
        waiting->refuseBusy();
        return;
    }
    HttpRequest* request = nullptr;
    QElapsedTimer start;
    Platform::StreamSocket* socket = waiting->handOver(handler, &request, &start);
    waiting->deleteLater();
    QMetaObject::invokeMethod(
        handler, [handler, socket, request, start] { handler->handleConnection(socket, request, start); },
        Qt::QueuedConnection);
}

QString httpServerVersion()
{
    return QStringLiteral("1.5.6");
}

bool listenerCertificateValid(QSettings* listenerSettings)
{
    return ListenerCertificate::isValid(listenerSettings);
}
