#pragma once

#include <QByteArray>
#include <QObject>

class VirtualChannel;

// The relay endpoint's sender: on a thread of its own it takes every packet the root channel
// queues for the wire and hands it, as a signal that reaches the endpoint's thread queued, to
// the connection it is for (the uRemoteId of the packet inside). Ends when the root is
// terminated.
class VCVarnookServerReceiver : public QObject {
    Q_OBJECT
public:
    explicit VCVarnookServerReceiver(VirtualChannel& root);

signals:
    // id: the uRemoteId of the packet inside (a relay's port, or anything else for "every
    // connection"); data: the packet's bytes as they cross the wire.
    void sendPacket(int id, const QByteArray& data);

public slots:
    void process();

private:
    VirtualChannel& root;
};
