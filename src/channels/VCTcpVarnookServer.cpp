#include "channels/VCTcpVarnookServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <vector>

#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "channels/DataPacketMetaType.h"
#include "channels/LocalSocketTransport.h"
#include "channels/SessionHooks.h"
#include "channels/VCMessageType.h"
#include "channels/VCTcpConnection.h"
#include "channels/VCVarnookServerReceiver.h"
#include "channels/VirtualChannel.h"
#include "channels/serverapi.h"
#include "platform/peeruid/LoopbackPeer.h"

namespace {

// The most a relay's socket takes from the system at a time. The system holds far more for a
// sender that outruns this side (tens of MiB on a busy machine): read in one go, all of it
// would be copied twice over, as bytes and as the packets cut from them, before any is parked.
constexpr qint64 RelayReadChunk = 1 << 20;

QString addressText(const QTcpSocket& socket)
{
    return socket.peerAddress().toString() + ':' + QString::number(socket.peerPort());
}

}  // namespace

VCTcpVarnookServer::VCTcpVarnookServer(quint16 port, VirtualChannel* rootChannel, QObject* parent)
    : QTcpServer(parent),
      root(rootChannel ? *rootChannel : *rootVirtualChannel()),
      maxPacketSize(LocalSocketTransport::configuredMaxPacketSize())
{
    registerDataPacketMetaType();
    // What the relay sends for the root or for channels not opened is held within this bound.
    root.setParkingLimit(LocalSocketTransport::configuredParkingLimit());
    // The relay's other end takes what this side does: nothing larger is sent to it.
    root.setMaxPacketSize(maxPacketSize);
    // The relay runs on this machine: the endpoint is not offered on any other address.
    if (!listen(QHostAddress::LocalHost, port)) {
        logFormat(QtWarningMsg, "VCTcpVarnookServer: Cannot connect to Linkward - socket connection error! (%s)",
                  errorString().toUtf8().constData());
        close();
        stopped = true;
        return;
    }
    receiverThread = new QThread;
    receiver = new VCVarnookServerReceiver(root);
    connect(receiverThread, &QThread::started, receiver, &VCVarnookServerReceiver::process);
    connect(receiver, &VCVarnookServerReceiver::sendPacket, this, &VCTcpVarnookServer::sendData);
    receiver->moveToThread(receiverThread);
    receiverThread->start(QThread::InheritPriority);
    root.setConnected(true);
    logDebugFormat("VCTcpVarnookServer: Zentrel TCP socket server listening on port %u", unsigned(serverPort()));
}

VCTcpVarnookServer::~VCTcpVarnookServer()
{
    stop();
}

quint16 VCTcpVarnookServer::configuredPort()
{
    const qint64 port = Setting::read(Setting::relayPort);
    if (port < 1 || port > 65535) {
        logFormat(QtCriticalMsg, "VCTcpVarnookServer: relayPort %lld is no TCP port, using %u",
                  static_cast<long long>(port), unsigned(DefaultPort));
        return DefaultPort;
    }
    return static_cast<quint16>(port);
}

void VCTcpVarnookServer::stop()
{
    if (stopped)
        return;
    stopped = true;
    root.terminate(true);
    if (receiverThread) {
        receiverThread->wait();
        delete receiver;
        receiver = nullptr;
        delete receiverThread;
        receiverThread = nullptr;
    }
    close();
    QMutexLocker guard(&lock);
    for (const auto& entry : connections) {
        entry.second->socket()->disconnect(this);
        entry.second->socket()->abort();
        delete entry.second;
    }
    connections.clear();
}

int VCTcpVarnookServer::connectionCount() const
{
    QMutexLocker guard(&lock);
    return static_cast<int>(connections.size());
}

bool VCTcpVarnookServer::admitted(QTcpSocket& socket, qintptr descriptor) const
{
    if (socket.peerAddress() != QHostAddress(QHostAddress::LocalHost) ||
        !Platform::PeerUid::peerIsLoopback(static_cast<int>(descriptor))) {
        logFormat(QtCriticalMsg, "VCTcpVarnookServer: Refusing connection from %s: only 127.0.0.1 is served",
                  addressText(socket).toUtf8().constData());
        return false;
    }
    const std::optional<uid_t> owner = Platform::PeerUid::loopbackPeerUid(static_cast<int>(descriptor));
    if (!owner || *owner != Platform::PeerUid::ownUid()) {
        logFormat(QtCriticalMsg, "VCTcpVarnookServer: Refusing connection from %s: its socket belongs to %s",
                  addressText(socket).toUtf8().constData(),
                  owner ? qPrintable(QStringLiteral("uid %1, not this user").arg(*owner)) : "no known account");
        return false;
    }
    return true;
}

void VCTcpVarnookServer::incomingConnection(qintptr socketDescriptor)
{
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        logFormat(QtCriticalMsg, "VCTcpVarnookServer: accepted socket unusable: %s",
                  socket->errorString().toUtf8().constData());
        delete socket;
        return;
    }
    const auto refuse = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    if (stopped || !admitted(*socket, socketDescriptor)) {
        refuse();
        return;
    }
    VCTcpConnection* connection = nullptr;
    {
        QMutexLocker guard(&lock);
        if (!connections.empty()) {
            logFormat(QtCriticalMsg,
                      "Rejecting new socket connection from %s because connection (from Linkward) already exists.",
                      addressText(*socket).toUtf8().constData());
        } else {
            connection = new VCTcpConnection(socket, maxPacketSize, this);
            connections.emplace(connection->peerPort(), connection);
        }
    }
    if (!connection) {
        // Nothing would ever read or write it: closed at once rather than left hanging.
        refuse();
        return;
    }
    socket->setReadBufferSize(RelayReadChunk);
    connect(socket, &QTcpSocket::disconnected, this, &VCTcpVarnookServer::clientDisconnect);
    connect(socket, &QTcpSocket::readyRead, this, &VCTcpVarnookServer::packetReceived);
    // Each relay that arrives makes the link usable again, also after an earlier one left.
    root.setConnected(true);
    DataPacket hello(VC_STATE_CONNECTED, std::string("Zentrel client connected to TCP Socket."));
    hello.uId = 0;
    hello.uRemoteId = connection->peerPort();
    hello.wrap();
    root.send(hello);
    logDebugFormat("VCTcpVarnookServer: New connection from %s", connection->peerText().toUtf8().constData());
    // Bytes that came with the connection are there before the first ready-read signal.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, "packetReceived", Qt::QueuedConnection);
}

void VCTcpVarnookServer::packetReceived()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    VCTcpConnection* connection = nullptr;
    {
        QMutexLocker guard(&lock);
        if (!socket) {
            // Called for the connection that has just been accepted.
            if (connections.empty())
                return;
            connection = connections.begin()->second;
            socket = connection->socket();
        } else {
            const auto found = findLocked(socket);
            if (found != connections.end())
                connection = found->second;
        }
    }
    const QByteArray bytes = socket->readAll();
    if (!connection) {
        logFormat(QtCriticalMsg, "No connection for peer %u", unsigned(socket->peerPort()));
        return;
    }
    PacketStreamCutter& cutter = connection->cutter();
    cutter.append(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    DataPacket packet;
    while (cutter.next(packet)) {
        packet.uRemoteId = connection->peerPort();
        packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
        root.receive(packet);
    }
    if (cutter.broken()) {
        logFormat(QtCriticalMsg,
                  "VCTcpVarnookServer::packetReceived(): %s announced a packet of %u bytes, more than %u: closing "
                  "the connection",
                  connection->peerText().toUtf8().constData(), cutter.announcedLength(), cutter.limit());
        socket->disconnect(this);
        forget(socket);
        socket->abort();
    }
}

void VCTcpVarnookServer::clientDisconnect()
{
    if (auto* socket = qobject_cast<QTcpSocket*>(sender()))
        forget(socket);
}

std::map<quint16, VCTcpConnection*>::iterator VCTcpVarnookServer::findLocked(const QTcpSocket* socket)
{
    auto found = connections.begin();
    while (found != connections.end() && found->second->socket() != socket)
        ++found;
    return found;
}

void VCTcpVarnookServer::forget(QTcpSocket* socket)
{
    QString peer;
    bool noneLeft = false;
    {
        QMutexLocker guard(&lock);
        const auto found = findLocked(socket);
        if (found == connections.end())
            return;
        peer = found->second->peerText();
        found->second->deleteLater();
        connections.erase(found);
        noneLeft = connections.empty();
    }
    if (noneLeft) {
        serverapi::instance().setSessionMode(serverapi::DesktopMode);
        if (const auto& tray = SessionHooks::installed().trayConnected)
            tray(false);
        DataPacket gone(VC_STATE_DISCONNECTED, std::string("Channel disconnected"));
        root.receive(gone);
        root.setConnected(false);
    }
    logFormat(QtInfoMsg, "Client disconnected: %s", peer.toUtf8().constData());
}

void VCTcpVarnookServer::sendData(int id, const QByteArray& data)
{
    // The connections are written outside the lock: a write that fails ends its connection at
    // once, and the disconnected signal comes back into forget(), which takes the lock.
    std::vector<QPointer<VCTcpConnection>> targets;
    {
        QMutexLocker guard(&lock);
        const auto found = connections.find(static_cast<quint16>(id));
        if (found != connections.end() && static_cast<int>(found->first) == id) {
            targets.emplace_back(found->second);
        } else {
            for (const auto& entry : connections)
                targets.emplace_back(entry.second);
        }
    }
    for (const QPointer<VCTcpConnection>& connection : targets) {
        if (connection)
            connection->sendData(data.constData(), data.size());
    }
}
