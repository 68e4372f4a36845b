/*
 * Drains the root channel's outgoing queue in a blocking loop and emits each packet with the
 * uRemoteId read from its inner header.
 */
#include "channels/VCVarnookServerReceiver.h"

#include <QThread>

#include "base/LogFormat.h"
#include "channels/VirtualChannel.h"

VCVarnookServerReceiver::VCVarnookServerReceiver(VirtualChannel& root) : root(root) {}

void VCVarnookServerReceiver::process()
{
    // terminate() sets this flag before closing the queue, so the unlimited wait below wakes to
    // find it set; packets still queued then stay unsent.
    while (!root.isTerminated()) {
        DataPacket packet;
        if (!root.popOutgoing(packet, true, 0) || packet.payload.empty())
            continue;
        // The payload is the packet of the channel below the root, its header first.
        const DataPacketHeader inner = packet.payload.size() >= DataPacketHeader::Size
                                           ? DataPacketHeader::readFrom(packet.payload.data())
                                           : DataPacketHeader{};
        // QByteArray copies the bytes, so a queued signal outlives packet.
        emit sendPacket(
            static_cast<int>(inner.uRemoteId),
            QByteArray(reinterpret_cast<const char*>(packet.payload.data()), static_cast<int>(packet.payload.size())));
    }
    // Without this the thread's event loop would outlast process().
    QThread::currentThread()->quit();
    logFormat(QtInfoMsg,
              "VCVarnookServerReceiver::process(): Thread for sending data through tcp socket to Linkward is "
              "terminated");
}
