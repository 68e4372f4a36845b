#include "httpserver/HttpListener.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <climits>
#include <cstring>

#include "base/LogCategories.h"
#include "base/SettingsRegistry.h"
#include "httpserver/HttpConnectionHandlerPool.h"
#include "httpserver/HttpConnectionSteps.h"
#include "httpserver/ListenerCertificate.h"
#include "platform/connectionend/ConnectionEnd.h"
#include "platform/eventloop/ListenBacklog.h"
#include "platform/eventloop/PollEventDispatcher.h"
#include "platform/eventloop/StreamSocket.h"
#include "platform/memory/Allocator.h"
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
// How often the listener looks whether a burst of connections is over.
constexpr int tidyIntervalMs = 1000;
// Connections taken since memory last went back that make a burst: their handshakes and
// buffers leave tens of megabytes to the allocator, which keeps them for reuse otherwise.
constexpr int burstConnections = 256;
}  // namespace

quint32 HttpListener::currentPort()
{
    return listeningPort.load();
}

qint64 HttpListener::clockMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

HttpListener::HttpListener(QSettings* settings, HttpRequestHandler* requestHandler, Accepting accepting)
    : QTcpServer(nullptr),
      settings(settings),
      requestHandler(requestHandler),
      owner(QThread::currentThread()),
      checkTimer(this),
      tidyTimer(this)
{
    timing.silenceMs = settings->value("readTimeout", 10000).toInt();
    timing.helloMs = helloTimeoutMs;
    timing.headMs = settings->value("headTimeout", 30000).toInt();
    timing.requestMs = settings->value("requestTimeout", 120000).toInt();
    timing.bodyRate = settings->value("minBodyRate", 1024).toLongLong();
    limits = HttpRequest::Limits::fromSettings(settings);
    {
        // The settings object comes with its group begun; the registry reads from the file's top.
        const QSettings file(settings->fileName(), QSettings::IniFormat);
        allowOtherUsers = Setting::read(Setting::listenerAllowOtherUsers, file);
        maxQueued = int(qBound<qint64>(0, Setting::read(Setting::listenerMaxQueuedRequests, file), INT_MAX));
        maxWaiting = int(qBound<qint64>(1, Setting::read(Setting::listenerMaxWaitingConnections, file), INT_MAX));
    }
    // The port first: a listener that gets none serves nothing, so it makes and installs no
    // certificate either. Connections wait in the backlog while the pool prepares TLS (which
    // may ask the user), so that none is served before it knows whether to speak HTTPS.
    listenOnFirstFreePort();
    const bool listening = QTcpServer::isListening();
    if (listening) {
        QTcpServer::pauseAccepting();
        if (!Platform::ListenBacklog::widen(int(socketDescriptor())))
            qWarning("HttpListener: the queue of connections to accept stays short");
    }
    pool = new HttpConnectionHandlerPool(settings, requestHandler, listening);
    if (!listening)
        return;

    checkTimer.setSingleShot(true);
    checkTimer.setTimerType(Qt::PreciseTimer);
    connect(&checkTimer, &QTimer::timeout, this, &HttpListener::checkDue);
    tidyTimer.setInterval(tidyIntervalMs);
    connect(&tidyTimer, &QTimer::timeout, this, &HttpListener::tidy);
    connect(this, &QTcpServer::acceptError, this, &HttpListener::acceptRefused);
    // Told from a handler's thread; served on this listener's.
    connect(pool, &HttpConnectionHandlerPool::handlerAvailable, this, &HttpListener::serveQueue);

    // From here on the listener and its pool work on a thread of their own, which no window
    // and no request's work holds up.
    own = new QThread();
    own->setObjectName(QStringLiteral("HttpListener"));
    own->setEventDispatcher(new Platform::PollEventDispatcher());
    // Called on a handler's thread; the connection then waits here again. A listener that is
    // gone has stopped its handlers first, and they give nothing back while they stop.
    QThread* const listenerThread = own;
    pool->setGiveBack(
        [this, listenerThread](Platform::StreamSocket* socket, HttpRequest* request, const QElapsedTimer& start) {
            socket->handOver(listenerThread);
            QMetaObject::invokeMethod(
                this, [this, socket, request, start] { waitForRequest(socket, request, start); }, Qt::QueuedConnection);
        });
    pool->moveToThread(own);
    moveToThread(own);
    own->start();
    serving = true;
    acceptWanted = accepting == Accepting::Now;
    QMetaObject::invokeMethod(
        this, [this] { startServing(); }, Qt::QueuedConnection);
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
    quint32 mine = port;
    listeningPort.compare_exchange_strong(mine, 0);
    serving = false;
    if (!own) {
        close();
        qCDebug(lcHttpServer, "HttpListener: closed");
        pool->shutdown();
    } else if (QThread::currentThread() == own) {
        // Not where it is meant to go: the thread cannot be waited for from itself.
        qCritical("HttpListener: deleted on its own thread; its thread is left to end");
        stopServing();
        own->quit();
    } else {
        // The listener's thread ends what waits there and stops the handlers (a bounded wait);
        // then it has nothing left to do.
        if (own->isRunning())
            QMetaObject::invokeMethod(
                this, [this] { stopServing(); }, Qt::BlockingQueuedConnection);
        own->quit();
        own->wait();
        delete own;
    }
    qCDebug(lcHttpServer, "HttpListener: destroyed");
}

void HttpListener::startServing()
{
    if (stopped)
        return;
    tidyTimer.start();
    accept(acceptWanted);
}

void HttpListener::accept(bool wanted)
{
    acceptWanted = wanted;
    if (stopped || !QTcpServer::isListening())
        return;
    if (wanted)
        QTcpServer::resumeAccepting();
    else
        QTcpServer::pauseAccepting();
}

void HttpListener::startAccepting()
{
    if (own)
        QMetaObject::invokeMethod(
            this, [this] { accept(true); }, Qt::QueuedConnection);
}

void HttpListener::stopServing()
{
    if (stopped)
        return;
    stopped = true;
    QTcpServer::close();
    qCDebug(lcHttpServer, "HttpListener: closed");
    checkTimer.stop();
    tidyTimer.stop();
    queue.clear();
    // What waits here ends with the listener; a request handler that accepted a head hears it.
    const QList<HttpWaitingConnection*> waiting =
        findChildren<HttpWaitingConnection*>(QString(), Qt::FindDirectChildrenOnly);
    for (HttpWaitingConnection* connection : waiting)
        connection->closeNow("as the listener stops");
    for (HttpWaitingConnection* connection : waiting)
        delete connection;
    tracked.clear();
    dueAt.clear();
    quietest.clear();
    // The pool stops its handler threads and goes once they have ended; one still serving
    // holds it on the maker's thread, as this thread ends now.
    pool->shutdown(owner);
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
    QTimer::singleShot(acceptRetryMs, this, [this] { accept(acceptWanted); });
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
    ++acceptedSinceTidy;
    ++acceptedSinceTrim;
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
    if (stopped) {
        // Given back by a handler while the listener stops.
        socket->abort();
        delete socket;
        delete request;
        return;
    }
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
    // Requests that came earlier are served first.
    if (queue.empty()) {
        if (HttpConnectionHandler* handler = pool->acquireHandler()) {
            handTo(handler, waiting);
            return;
        }
    }
    if (int(queue.size()) >= maxQueued) {
        qCDebug(lcHttpServer, "HttpListener: Too many incoming connections");
        waiting->refuseBusy();
        return;
    }
    // It waits for the next handler that can take it; its client may leave meanwhile.
    waiting->watch();
    queue.push_back(waiting);
    pool->setRequestsWaiting(true);
    // A handler that became free just before the pool was told is found now.
    serveQueue();
}

void HttpListener::serveQueue()
{
    while (!queue.empty()) {
        HttpWaitingConnection* waiting = queue.front();
        if (!waiting->isConnected()) {
            queue.pop_front();
            continue;
        }
        HttpConnectionHandler* handler = pool->acquireHandler();
        if (!handler)
            break;
        queue.pop_front();
        handTo(handler, waiting);
    }
    pool->setRequestsWaiting(!queue.empty());
}

void HttpListener::handTo(HttpConnectionHandler* handler, HttpWaitingConnection* waiting)
{
    HttpRequest* request = nullptr;
    QElapsedTimer start;
    Platform::StreamSocket* socket = waiting->handOver(handler, &request, &start);
    waiting->deleteLater();
    QMetaObject::invokeMethod(
        handler, [handler, socket, request, start] { handler->handleConnection(socket, request, start); },
        Qt::QueuedConnection);
}

void HttpListener::waitingChanged(HttpWaitingConnection* waiting, bool brought)
{
    if (stopped)
        return;
    auto found = tracked.find(waiting);
    const bool fresh = found == tracked.end();
    if (fresh) {
        found = tracked.emplace(waiting, Tracked{dueAt.end(), quietest.insert(quietest.end(), waiting)}).first;
    } else if (brought) {
        // The quietest connections stay at the front.
        quietest.splice(quietest.end(), quietest, found->second.quiet);
    }
    if (found->second.due != dueAt.end())
        dueAt.erase(found->second.due);
    const qint64 next = waiting->nextCheck();
    found->second.due = dueAt.emplace(next, waiting);
    if (checkTimerAt < 0 || next < checkTimerAt)
        rearmChecks();
    if (fresh) {
        makeRoom();
        peakSinceTrim = qMax(peakSinceTrim, int(tracked.size()));
    }
}

void HttpListener::forget(HttpWaitingConnection* waiting)
{
    const auto found = tracked.find(waiting);
    if (found != tracked.end()) {
        if (found->second.due != dueAt.end())
            dueAt.erase(found->second.due);
        quietest.erase(found->second.quiet);
        tracked.erase(found);
    }
    // A ready request whose connection ended leaves the queue (a handed-over one has left it).
    if (waiting->isReady() && !queue.empty()) {
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (*it == waiting) {
                queue.erase(it);
                break;
            }
        }
    }
}

void HttpListener::makeRoom()
{
    while (int(quietest.size()) > maxWaiting)
        quietest.front()->closeNow("to make room for a newer connection");
}

void HttpListener::checkDue()
{
    checkTimerAt = -1;
    const qint64 now = clockMs();
    while (!dueAt.empty() && dueAt.begin()->first <= now) {
        HttpWaitingConnection* waiting = dueAt.begin()->second;
        tracked.at(waiting).due = dueAt.end();
        dueAt.erase(dueAt.begin());
        // Ends the connection, or tells when it is due next (always later than now).
        waiting->check(now);
    }
    rearmChecks();
}

void HttpListener::rearmChecks()
{
    if (dueAt.empty()) {
        checkTimer.stop();
        checkTimerAt = -1;
        return;
    }
    const qint64 next = dueAt.begin()->first;
    if (next == checkTimerAt && checkTimer.isActive())
        return;
    checkTimerAt = next;
    checkTimer.start(int(qBound<qint64>(0, next - clockMs(), INT_MAX)));
}

void HttpListener::tidy()
{
    // A burst is over once a whole interval brought no new connection and most of those that
    // waited have gone: what they took, freed since, goes back to the system instead of staying
    // with the allocator for a burst that may never come again.
    if (acceptedSinceTidy == 0 && acceptedSinceTrim >= burstConnections && int(tracked.size()) <= peakSinceTrim / 4) {
        qCDebug(lcHttpServer, "HttpListener: %d connections came and went; their memory goes back", acceptedSinceTrim);
        Platform::Memory::trimFreeMemorySoon();
        acceptedSinceTrim = 0;
        peakSinceTrim = int(tracked.size());
    }
    acceptedSinceTidy = 0;
}

QString httpServerVersion()
{
    return QStringLiteral("1.5.6");
}

bool listenerCertificateValid(QSettings* listenerSettings)
{
    return ListenerCertificate::isValid(listenerSettings);
}
