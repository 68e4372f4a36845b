#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>

#include "channels/PacketStreamCutter.h"

class QTcpSocket;

// One accepted relay connection of the TCP endpoint: its socket (owned) and the reassembly
// buffer that cuts what the socket delivers back into packets. Lives on the endpoint's thread.
class VCTcpConnection : public QObject {
    Q_OBJECT
public:
    VCTcpConnection(QTcpSocket* socket, std::uint32_t maxPacketSize, QObject* parent = nullptr);

    QTcpSocket* socket() const { return socket_; }
    quint16 peerPort() const { return port; }
    // "address:port" of the peer, for log lines.
    QString peerText() const;
    PacketStreamCutter& cutter() { return cutter_; }

    // Writes the bytes of one packet in one write, flushed; what the socket does not take at
    // once goes out as the relay reads, while this thread goes on reading it. A relay that takes
    // nothing for 30000 ms is disconnected. On a closed socket the bytes are dropped with a log
    // line.
    void sendData(const char* data, qint64 size);

private:
    QTcpSocket* socket_;
    quint16 port;
    QString address;
    // Runs while written bytes wait for the relay.
    QTimer stall;
    PacketStreamCutter cutter_;
};
