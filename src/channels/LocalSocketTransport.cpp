#include "channels/LocalSocketTransport.h"

#include <QSettings>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "channels/PacketStreamCutter.h"
#include "channels/VirtualChannel.h"

namespace {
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
    // From here on senders write themselves; what was queued before goes first.
    root.setOutgoingSink(this);
}

void LocalSocketTransport::stop()
{
    // Once this returns no sender is inside submit().
    root.setOutgoingSink(nullptr);
    {
        std::lock_guard<std::mutex> guard(writeMutex);
        stopping = true;
    }
    writerWake.notify_all();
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

bool LocalSocketTransport::accepting() const
{
    return linked && !stopping;
}

std::unique_lock<std::mutex> LocalSocketTransport::takeTurn()
{
    return std::unique_lock<std::mutex>(writeMutex);
}

void LocalSocketTransport::put(const DataPacket& packet)
{
    if (packet.payload.empty() || writeFailed || stopping)
        return;  // nothing to write, or the link is ending
    if (backlog.empty()) {
        const ssize_t n = connection.writeSome(packet.payload.data(), packet.payload.size(), false);
        if (n == static_cast<ssize_t>(packet.payload.size()))
            return;
        if (n < 0) {
            // Ending the link runs the owner's callback: on the writer thread, not under the
            // sender's locks.
            writeFailed = true;
        } else {
            backlog.push_back({packet.payload, static_cast<std::size_t>(n)});
        }
    } else {
        backlog.push_back({packet.payload, 0});
    }
    // Still holding the turn: once it is let go, stop() may end and free this transport.
    writerWake.notify_one();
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
    std::unique_lock<std::mutex> lock(writeMutex);
    for (;;) {
        writerWake.wait(lock, [this] { return stopping || writeFailed || !backlog.empty(); });
        if (stopping)
            return;
        if (writeFailed)
            break;
        // Senders only queue behind a backlog, so the front stays put while the lock is let go.
        Pending& front = backlog.front();
        const std::uint8_t* data = front.bytes.data() + front.offset;
        const std::size_t left = front.bytes.size() - front.offset;
        lock.unlock();
        const ssize_t n = connection.writeSome(data, left, true);
        lock.lock();
        if (n <= 0) {
            writeFailed = true;
            break;
        }
        front.offset += static_cast<std::size_t>(n);
        if (front.offset == front.bytes.size())
            backlog.pop_front();
    }
    backlog.clear();
    lock.unlock();
    linkLost("write error");
}
