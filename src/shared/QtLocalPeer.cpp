#include "shared/QtLocalPeer.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include "platform/process/Process.h"

namespace {

const char kAck[] = "ack";
const char kTimerProperty[] = "zentrelSilenceTimer";

}  // namespace

QString QtLocalPeer::socketNameFor(const QString& appId, bool allSessions, quint32 sessionId)
{
    const QByteArray utf8 = appId.toUtf8();
    QString name = QStringLiteral("qtsingleapp-") + QLatin1Char('-') + appId + QLatin1Char('-') +
                   QString::number(qChecksum(utf8.constData(), static_cast<uint>(utf8.size())), 16);
    if (!allSessions) {
        const quint32 session = sessionId != 0 ? sessionId : Platform::Process::currentSessionId();
        name += QLatin1Char('-') + QString::number(session, 16);
    }
    return name;
}

QtLocalPeer::QtLocalPeer(QObject* parent, const QString& appId, bool allSessions, quint32 sessionId)
    : QObject(parent),
      id(appId),
      socketName(socketNameFor(appId, allSessions, sessionId)),
      server(new QLocalServer(this)),
      socket(new QLocalSocket(this)),
      allSessions(allSessions),
      sessionId(sessionId)
{
}

QString QtLocalPeer::serverPath() const
{
    // Qt creates the runtime folder (mode 0700, owner checked) when XDG_RUNTIME_DIR is unset.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + socketName;
}

bool QtLocalPeer::connectToServer(int timeout)
{
    if (socket->state() != QLocalSocket::UnconnectedState) {
        socket->abort();
    }
    bool connected = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        socket->connectToServer(serverPath(), QIODevice::ReadWrite);
        if (socket->error() == QLocalSocket::ServerNotFoundError)
            return false;
        connected = socket->waitForConnected(timeout / 2);
        if (connected || socket->error() == QLocalSocket::ServerNotFoundError || attempt == 1)
            break;
        QThread::msleep(250);
    }
    return connected;
}

bool QtLocalPeer::listen()
{
    // Only the owning user may connect, whatever the form of the name: the socket lives
    // in the user's private runtime folder and is created with owner-only permissions.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = serverPath();
    if (server->listen(path))
        return true;
    if (server->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file left behind by an instance that died. Remove it only when nobody
        // answers on it, so a live instance is never taken over.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return false;
        }
        QLocalServer::removeServer(path);
        return server->listen(path);
    }
    return false;
}

bool QtLocalPeer::isClient()
{
    if (connectToServer(1000))
        return true;

    qDebug("Starting IPC server");
    if (listen()) {
        connect(server, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection, Qt::UniqueConnection);
        return false;
    }
    qWarning("QtSingleCoreApplication: listen on local socket failed, %s", qPrintable(server->errorString()));
    return true;
}

bool QtLocalPeer::sendMessage(const QString& message, int timeout)
{
    if (!connectToServer(timeout))
        return false;

    const QByteArray text = message.toUtf8();
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), frame.data());
    frame += text;
    socket->write(frame);

    if (!socket->waitForBytesWritten(timeout))
        return false;
    QByteArray reply;
    while (reply.size() < 3) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(timeout))
            return false;
        reply += socket->read(3 - reply.size());
    }
    return reply == kAck;
}

void QtLocalPeer::receivePending()
{
    if (!server->isListening())
        return;
    // Each wait takes one connection the system holds (receiveConnection sets it up); it times
    // out once none is left.
    for (;;) {
        bool timedOut = false;
        server->waitForNewConnection(0, &timedOut);
        if (timedOut || !server->isListening())
            break;
    }
    for (QLocalSocket* connection : server->findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Each wait reads what has arrived and hands it to readyRead.
        while (connection->state() == QLocalSocket::ConnectedState && connection->waitForReadyRead(0)) {
        }
    }
}

void QtLocalPeer::receiveConnection()
{
    while (QLocalSocket* connection = server->nextPendingConnection()) {
        // A sender that goes silent in the middle of a message loses the message.
        auto* silence = new QTimer(connection);
        silence->setSingleShot(true);
        silence->setInterval(receiveTimeoutMs);
        connection->setProperty(kTimerProperty, QVariant::fromValue<QObject*>(silence));
        connect(silence, &QTimer::timeout, connection, [this, connection]() {
            if (connection->bytesAvailable() > 0)
                dropConnection(connection, QStringLiteral("incomplete message"));
        });
        connect(connection, &QLocalSocket::readyRead, this, &QtLocalPeer::readyRead);
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    }
}

void QtLocalPeer::dropConnection(QLocalSocket* connection, const QString& reason)
{
    qWarning("QtLocalPeer: Message reception failed %s", reason.toUtf8().constData());
    connection->abort();
    connection->deleteLater();
}

void QtLocalPeer::readyRead()
{
    auto* connection = qobject_cast<QLocalSocket*>(sender());
    if (!connection)
        return;
    auto* silence = qobject_cast<QTimer*>(connection->property(kTimerProperty).value<QObject*>());

    // Every complete message in the buffer is delivered; a partial one waits for the rest.
    while (connection->bytesAvailable() >= 4) {
        uchar header[4];
        if (connection->peek(reinterpret_cast<char*>(header), 4) != 4)
            break;
        const quint32 length = qFromBigEndian<quint32>(header);
        if (length > maxMessageSize) {
            dropConnection(connection, QStringLiteral("message of %1 bytes exceeds the limit").arg(length));
            return;
        }
        if (connection->bytesAvailable() < 4 + static_cast<qint64>(length))
            break;
        connection->skip(4);
        const QByteArray text = connection->read(length);
        if (text.size() != static_cast<int>(length)) {
            dropConnection(connection, connection->errorString());
            return;
        }
        connection->write(kAck, 3);
        connection->flush();
        emit messageReceived(QString::fromUtf8(text));
    }
    if (silence) {
        if (connection->bytesAvailable() > 0)
            silence->start();
        else
            silence->stop();
    }
}
