#include "channels/LocalSocketTransport.h"

#include <QSettings>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "channels/PacketStreamCutter.h"
#include "channels/VirtualChannel.h"

namespace {
constexpr int kWriterPollMs = 200;
constexpr std::size_t kReadChunk = 64 * 1024;
}  // namespace

std::uint32_t LocalSocketTransport::configuredMaxPacketSize()
{
    std::unique_ptr<QSettings> ini(openIniSettings());
    bool ok = false;
    const qulonglong value = ini->value("channels/maxPacketSize", DefaultMaxPacketSize).toULongLong(&ok);
    if (!ok || value == 0 || value > 0xFFFFFFFFull)
        return DefaultMaxPacketSize;
    return static_cast<std::uint32_t>(value);
}

LocalSocketTransport::LocalSocketTransport(VirtualChannel& root, Platform::LocalSocket::Connection connection,
                                           std::function<void()> onDisconnected)
    : root(root),
      connection(std::move(connection)),
      onDisconnected(std::move(onDisconnected)),
      maxPacketSize(configuredMaxPacketSize())
{
}

LocalSocketTransport::~LocalSocketTransport()
{
    stop();
}

void LocalSocketTransport::start()
{
    if (reader.joinable() || !connection.isOpen())
        return;
    linked = true;
    root.setConnected(true);
    reader = std::thread(&LocalSocketTransport::readLoop, this);
    writer = std::thread(&LocalSocketTransport::writeLoop, this);
}

void LocalSocketTransport::stop()
{
    stopping = true;
    connection.shutdown();
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id())
        reader.join();
    if (writer.joinable() && writer.get_id() != std::this_thread::get_id())
        writer.join();
}

void LocalSocketTransport::linkLost(const char* why)
{
    std::call_once(lostOnce, [&] {
        linked = false;
        connection.shutdown();
        if (stopping)
            return;
        logFormat(QtInfoMsg, "VC: LocalSocketTransport: link ended: %s", why);
        root.setConnected(false);
        if (onDisconnected)
            onDisconnected();
    });
}

void LocalSocketTransport::readLoop()
{
    PacketStreamCutter cutter(maxPacketSize);
    std::vector<std::uint8_t> chunk(kReadChunk);
    for (;;) {
        const ssize_t n = connection.readSome(chunk.data(), chunk.size());
        if (n <= 0) {
            linkLost(n == 0 ? "the peer closed the connection" : "read error");
            return;
        }
        cutter.append(chunk.data(), static_cast<std::size_t>(n));
        DataPacket packet;
        while (cutter.next(packet))
            root.receive(packet);
        if (cutter.broken()) {
            logFormat(QtCriticalMsg,
                      "VC: LocalSocketTransport: packet of %u bytes exceeds the limit of %u bytes, dropping the link",
                      cutter.announcedLength(), maxPacketSize);
            linkLost("oversized packet");
            return;
        }
    }
}

void LocalSocketTransport::writeLoop()
{
    while (!stopping && linked && !root.isTerminated()) {
        DataPacket packet;
        if (!root.popOutgoing(packet, true, kWriterPollMs) || packet.payload.empty())
            continue;
        if (!connection.writeAll(packet.payload.data(), packet.payload.size())) {
            linkLost("write error");
            return;
        }
    }
}
