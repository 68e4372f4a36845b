#pragma once

#include <QByteArray>
#include <QMutex>
#include <QTcpServer>
#include <cstdint>
#include <map>

class QThread;
class QTcpSocket;
class VCTcpConnection;
class VCVarnookServerReceiver;
class VirtualChannel;

// The client side's end of the Citrix client relay: listens on 127.0.0.1 (INI "channels"
// "relayPort", 14976 by default), serves one relay connection at a time, cuts what it sends
// into packets for the root channel and writes the root's outgoing packets back to it.
//
// Only a relay of this user on 127.0.0.1 is served: a connection from another loopback
// address, or whose socket another account owns, is closed before a byte of it is read; so is
// a second connection while one is served. A header announcing more payload than INI
// "channels" "maxPacketSize" drops the connection (and the root's senders are held to that
// limit); what it sends for the root channel itself or for channels not opened is held within
// "channels" "maxParkedBytes".
//
// Each accepted relay sets the root connected and is announced to the server side (type 3
// "Zentrel client connected to TCP Socket." with the relay's port as uRemoteId); every packet
// it sends reaches the root with that port as uRemoteId, and replies carrying it go back to
// it. When the last relay leaves, this side returns to DesktopMode, the tray shows no peer,
// the command channel reads type 5 "Channel disconnected" and the root is disconnected.
//
// Accepting, reading and writing run on the thread that created the endpoint (the GUI
// thread); a thread of its own takes the root's outgoing packets.
class VCTcpVarnookServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 14976;

    // Listens at once; on failure (port taken) logs and stays closed. `root` is the
    // process-wide root channel unless one is given.
    explicit VCTcpVarnookServer(quint16 port, VirtualChannel* root = nullptr, QObject* parent = nullptr);
    ~VCTcpVarnookServer() override;

    // The port of the INI file.
    static quint16 configuredPort();

    // Terminates the root channel, waits for the sender thread and closes the listener and the
    // connection. Once; the destructor calls it when nobody did.
    void stop();

    int connectionCount() const;

public slots:
    void packetReceived();
    void clientDisconnect();
    // Writes data to the connection whose peer port is id, or to every connection when none
    // has that port.
    void sendData(int id, const QByteArray& data);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Whether the peer of the accepted socket is this user's, on 127.0.0.1 (logged when not).
    bool admitted(QTcpSocket& socket, qintptr descriptor) const;
    // The registered connection of `socket` (by the socket: a closed one no longer knows its
    // peer); nullptr when it has none. Under the lock.
    std::map<quint16, VCTcpConnection*>::iterator findLocked(const QTcpSocket* socket);
    // Forgets the connection of `socket`; when none is left, tells the channels.
    void forget(QTcpSocket* socket);

    VirtualChannel& root;
    const std::uint32_t maxPacketSize;
    QThread* receiverThread = nullptr;
    VCVarnookServerReceiver* receiver = nullptr;
    mutable QMutex lock;
    std::map<quint16, VCTcpConnection*> connections;
    bool stopped = false;
};
