#include "channels/VCTcpConnection.h"

#include <QHostAddress>
#include <QTcpSocket>

#include "base/LogFormat.h"
#include "channels/PacketStreamOutput.h"
#include "channels/PacketStreamWriter.h"

namespace {

// The socket as the stream routines write to it: Qt's socket takes every byte into its own
// buffer at once; waiting for them to be written drains that buffer.
class SocketOutput : public PacketStreamOutput {
public:
    explicit SocketOutput(QTcpSocket& socket) : socket(socket) {}

    long write(const std::uint8_t* data, std::size_t size) override
    {
        const qint64 n = socket.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
        if (n < 0)
            return -1;
        socket.flush();
        return static_cast<long>(n);
    }

    bool waitWritten(int timeoutMs) override
    {
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(timeoutMs))
                return false;
        }
        return true;
    }

private:
    QTcpSocket& socket;
};

}  // namespace

VCTcpConnection::VCTcpConnection(QTcpSocket* socket, std::uint32_t maxPacketSize, QObject* parent)
    : QObject(parent),
      socket_(socket),
      port(socket->peerPort()),
      address(socket->peerAddress().toString()),
      cutter_(maxPacketSize)
{
    socket->setParent(this);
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
    SocketOutput out(*socket_);
    if (!PacketStreamWriter::writeWhole(out, reinterpret_cast<const std::uint8_t*>(data),
                                        static_cast<std::size_t>(size)))
        logFormat(QtWarningMsg, "TcpServer::sendData: %lld bytes to %s not written within %d ms",
                  static_cast<long long>(size), peerText().toUtf8().constData(), PacketStreamWriter::TcpDrainTimeoutMs);
}
