/*
 * Queues packets on a relay's socket without blocking and watches with a timer that the queued
 * bytes keep leaving. sendData() starts the timer when bytes remain, bytesWritten restarts or
 * stops it, and its timeout aborts the socket.
 */
#include "channels/VCTcpConnection.h"

#include <QHostAddress>
#include <QTcpSocket>

#include "base/LogFormat.h"
#include "channels/PacketStreamWriter.h"

// Port and address are copied now because the socket forgets its peer on disconnecting, while
// peerText() is still needed for log lines after that.
VCTcpConnection::VCTcpConnection(QTcpSocket* socket, std::uint32_t maxPacketSize, QObject* parent)
    : QObject(parent),
      socket_(socket),
      port(socket->peerPort()),
      address(socket->peerAddress().toString()),
      cutter_(maxPacketSize)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    stall.setSingleShot(true);
    stall.setInterval(PacketStreamWriter::TcpDrainTimeoutMs);
    connect(&stall, &QTimer::timeout, this, [this] {
        // Logged before abort(), which throws away the waiting bytes counted here.
        logFormat(QtCriticalMsg, "TcpServer::sendData: %lld bytes to %s not taken within %d ms: closing the connection",
                  static_cast<long long>(socket_->bytesToWrite()), peerText().toUtf8().constData(),
                  PacketStreamWriter::TcpDrainTimeoutMs);
        socket_->abort();
    });
    // Each step of progress gives the relay the full time again for what is left.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (socket_->bytesToWrite() > 0)
            stall.start();
        else
            stall.stop();
    });
}

QString VCTcpConnection::peerText() const
{
    return address + ':' + QString::number(port);
}

void VCTcpConnection::sendData(const char* data, qint64 size)
{
    if (socket_->state() != QAbstractSocket::ConnectedState || !socket_->isWritable()) {
        logFormat(QtCriticalMsg, "TcpServer::sendData: Socket is closed");
        return;
    }
    socket_->write(data, size);
    socket_->flush();
    // A running timer is left alone: restarted by each send, it would never fire for a relay that
    // reads nothing while packets keep coming.
    if (socket_->bytesToWrite() > 0 && !stall.isActive())
        stall.start();
}
