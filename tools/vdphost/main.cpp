// vdphost: plays the desktop bridge's client side (the remote-desktop client on the user's
// workstation with the bridge's channel plug-in). It serves the session's channel "ZENTREL" to
// the server-side program as the bridge would (a socket in a private folder that the server side
// finds through ZENTREL_VDP_HOST), and relays the channel to the client-side program's TCP
// endpoint on 127.0.0.1 while the server side is connected: the data of the server's PDUs goes
// to TCP as it comes; the TCP byte stream is cut into packets, and each packet goes to the
// server as one write, split into PDUs of at most 1600 data bytes with the first and last flags.
//
//   vdphost --folder DIR [--session-id N] [--port N] [--drop-after=N] [--record FILE] [--stdin]
//
//   --folder DIR       the bridge's folder (created 0700, the socket 0600); the server side gets
//                      ZENTREL_VDP_HOST=DIR
//   --session-id N     the session's number written to DIR/session-id (default 1; 0 a console)
//   --port N           the client side's TCP port (default 14976)
//   --drop-after=N     once, after N writes from the server side: end its channel connection
//                      and the TCP link, as a session disconnect would
//   --record FILE      every PDU both ways: a direction byte ('>' to the server, '<' from it),
//                      its 32-bit little-endian length, its bytes
//   --stdin            end when standard input ends; a line "drop" read there ends the server
//                      side's channel connection and the TCP link at once
//
// Lines on standard output (flushed): "listening PATH", "server connected", "server
// disconnected", "client link up PORT", "client link failed", "client link closed", "dropped
// the server connection after N writes", "refused a program of another user", and at the end a
// summary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channels/DataPacket.h"
#include "channels/PacketStreamCutter.h"
#include "platform/vchannel/Bridge.h"
#include "platform/vchannel/ChannelServer.h"

namespace VC = Platform::VChannel;

namespace {

constexpr const char* kChannelName = "ZENTREL";
constexpr int kPollMs = 10;
constexpr int kConnectTries = 100;
constexpr auto kConnectPause = std::chrono::milliseconds(100);
// The server side's PDUs are at most 1608 bytes; a larger message is cut here and only what
// arrived counts.
constexpr std::size_t kLargestPdu = 64 * 1024;
// What one read of the client side's bytes takes at most (a larger packet grows it).
constexpr std::size_t kClientReadBlock = 256 * 1024;
// Pieces handed to one TCP send at most (the system takes 1024).
constexpr std::size_t kPiecesPerSend = 512;

struct Options {
    std::string folder;
    long sessionId = 1;
    int port = 14976;
    long dropAfter = 0;
    std::string record;
    bool untilStdinEnds = false;
};

Options options;
VC::ChannelServer server(VC::Carriage::Stream, kLargestPdu);
std::mutex sayMutex;
std::mutex recordMutex;
std::ofstream record;
std::atomic<long> writesUp{0};
std::atomic<long> writesDown{0};
std::atomic<long> bytesUp{0};
std::atomic<long> bytesDown{0};
std::atomic<long> droppedBytes{0};

void say(const std::string& line)
{
    std::lock_guard<std::mutex> guard(sayMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One PDU, given as its header and its data (or all of it as `data`).
void recordPdu(char direction, const std::uint8_t* header, std::size_t headerSize, const std::uint8_t* data,
               std::size_t size)
{
    if (!record.is_open())
        return;
    std::lock_guard<std::mutex> guard(recordMutex);
    const std::size_t total = headerSize + size;
    std::uint8_t head[5] = {static_cast<std::uint8_t>(direction)};
    for (int i = 0; i < 4; ++i)
        head[1 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    record.write(reinterpret_cast<const char*>(head), sizeof head);
    record.write(reinterpret_cast<const char*>(header), static_cast<std::streamsize>(headerSize));
    record.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    record.flush();
}

void put32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Packets to the server side, each as one write split into PDUs, all handed to the socket
// together. Only the client link's thread calls it.
void sendToServer(const std::vector<std::pair<const std::uint8_t*, std::size_t>>& writes)
{
    static std::vector<std::array<std::uint8_t, VC::ChannelPduHeaderSize>> headers;
    static std::vector<VC::ChannelServer::Parts> pdus;
    std::size_t count = 0;
    for (const auto& write : writes)
        count += (write.second + VC::ChannelPduDataSize - 1) / VC::ChannelPduDataSize;
    headers.resize(count);
    pdus.clear();
    std::size_t bytes = 0;
    for (const auto& write : writes) {
        const std::uint8_t* data = write.first;
        const auto total = static_cast<std::uint32_t>(write.second);
        for (std::uint32_t done = 0; done < total;) {
            const std::uint32_t piece = std::min(VC::ChannelPduDataSize, total - done);
            std::uint8_t* header = headers[pdus.size()].data();
            put32(header, total);
            put32(header + 4,
                  (done == 0 ? VC::ChannelFlagFirst : 0) | (done + piece == total ? VC::ChannelFlagLast : 0));
            pdus.push_back({header, VC::ChannelPduHeaderSize, data + done, piece});
            recordPdu('>', header, VC::ChannelPduHeaderSize, data + done, piece);
            done += piece;
        }
        bytes += total;
    }
    if (!server.sendAll(pdus.data(), pdus.size())) {
        droppedBytes += static_cast<long>(bytes);
        return;
    }
    writesDown += static_cast<long>(writes.size());
    bytesDown += static_cast<long>(bytes);
}

// The TCP link to the client side, up while the server side is connected.
class ClientLink {
public:
    bool open()
    {
        for (int i = 0; i < kConnectTries; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(options.port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                const int one = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fd = s;
                reader = std::thread([this] { readLoop(); });
                return true;
            }
            if (s >= 0)
                ::close(s);
            std::this_thread::sleep_for(kConnectPause);
        }
        return false;
    }

    void close()
    {
        if (fd < 0)
            return;
        ::shutdown(fd, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        ::close(fd);
        fd = -1;
    }

    bool up() const { return fd >= 0; }

    // The pieces in order, in as few sends as the socket takes; what a failed send leaves is
    // counted as dropped.
    void send(iovec* pieces, std::size_t count)
    {
        while (fd >= 0 && count > 0) {
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = std::min<std::size_t>(count, kPiecesPerSend);
            const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            std::size_t sent = static_cast<std::size_t>(n);
            while (count > 0 && sent >= pieces->iov_len) {
                sent -= pieces->iov_len;
                ++pieces;
                --count;
            }
            if (count > 0) {
                pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + sent;
                pieces->iov_len -= sent;
            }
        }
        for (; count > 0; ++pieces, --count)
            droppedBytes += static_cast<long>(pieces->iov_len);
    }

private:
    // The client side's bytes are read into one buffer and cut there: every whole packet goes to
    // the server side straight from it, all that one read completed in one call.
    void readLoop()
    {
        std::vector<std::uint8_t> buffer(kClientReadBlock);
        std::size_t begin = 0;
        std::size_t end = 0;
        std::vector<std::pair<const std::uint8_t*, std::size_t>> writes;
        for (;;) {
            if (begin > 0) {
                std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            // A packet larger than the buffer (its header passed the limit) makes room for itself.
            if (end == buffer.size())
                buffer.resize(2 * buffer.size());
            const ssize_t n = ::recv(fd, buffer.data() + end, buffer.size() - end, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            end += static_cast<std::size_t>(n);
            writes.clear();
            std::uint32_t refused = 0;
            while (end - begin >= DataPacket::Size) {
                std::uint8_t* head = buffer.data() + begin;
                const DataPacketHeader header = DataPacketHeader::readFrom(head);
                if (header.uLen > PacketStreamCutter::DefaultMaxPayload) {
                    refused = header.uLen;
                    break;
                }
                const std::size_t size = DataPacket::Size + header.uLen;
                if (end - begin < size)
                    break;
                // The reserved header bytes go on as zero.
                header.writeTo(head);
                writes.emplace_back(head, size);
                begin += size;
            }
            if (!writes.empty())
                sendToServer(writes);
            if (refused != 0) {
                say("client sent a packet of " + std::to_string(refused) + " bytes: link closed");
                break;
            }
        }
        say("client link closed");
    }

    int fd = -1;
    std::thread reader;
};

bool parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const auto eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (arg != "--stdin" && i + 1 < argc) {
            value = argv[++i];
        }
        if (arg == "--folder")
            options.folder = value;
        else if (arg == "--session-id")
            options.sessionId = std::strtol(value.c_str(), nullptr, 10);
        else if (arg == "--port")
            options.port = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        else if (arg == "--drop-after")
            options.dropAfter = std::strtol(value.c_str(), nullptr, 10);
        else if (arg == "--record")
            options.record = value;
        else if (arg == "--stdin")
            options.untilStdinEnds = true;
        else
            return false;
    }
    return !options.folder.empty() && options.port > 0 && options.port < 65536;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!parse(argc, argv)) {
        std::fprintf(stderr,
                     "usage: vdphost --folder DIR [--session-id N] [--port N] [--drop-after=N] "
                     "[--record FILE] [--stdin]\n");
        return 2;
    }
    std::string error;
    if (!server.listen(options.folder, kChannelName, &error)) {
        std::fprintf(stderr, "vdphost: %s\n", error.c_str());
        return 1;
    }
    {
        std::ofstream id(options.folder + "/" + VC::SessionIdFile, std::ios::trunc);
        id << options.sessionId << "\n";
    }
    if (!options.record.empty()) {
        record.open(options.record, std::ios::binary | std::ios::trunc);
        if (!record) {
            std::fprintf(stderr, "vdphost: cannot write %s\n", options.record.c_str());
            return 1;
        }
    }
    say("listening " + server.path());

    std::atomic<bool> inputEnded{false};
    std::atomic<bool> dropAsked{false};
    std::thread input;
    if (options.untilStdinEnds) {
        input = std::thread([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line == "drop")
                    dropAsked = true;
            }
            inputEnded = true;
        });
    }

    ClientLink link;
    bool dropped = false;
    // The data of the server's PDUs taken since the last send to the client side, where the
    // server's read left it (valid while no further read is made).
    std::vector<iovec> gathered;
    const auto sendUp = [&] {
        if (link.up()) {
            link.send(gathered.data(), gathered.size());
        } else {
            for (const iovec& piece : gathered)
                droppedBytes += static_cast<long>(piece.iov_len);
        }
        gathered.clear();
    };
    // A session disconnect: the server side's channel and the client's link end together.
    const auto dropBoth = [&](const std::string& after) {
        gathered.clear();
        server.dropConnection();
        link.close();
        say("dropped the server connection" + after);
    };
    while (!inputEnded) {
        if (dropAsked.exchange(false))
            dropBoth("");
        const std::uint8_t* message = nullptr;
        std::size_t size = 0;
        switch (server.wait(&message, &size, kPollMs)) {
            case VC::ChannelServer::Event::Connected:
                say("server connected");
                link.close();
                if (link.open())
                    say("client link up " + std::to_string(options.port));
                else
                    say("client link failed");
                break;
            case VC::ChannelServer::Event::Disconnected:
                say("server disconnected");
                gathered.clear();
                link.close();
                break;
            case VC::ChannelServer::Event::Refused:
                say("refused a program of another user");
                break;
            case VC::ChannelServer::Event::Message: {
                recordPdu('<', message, size, nullptr, 0);
                bool last = false;
                if (size >= VC::ChannelPduHeaderSize) {
                    // The data is what arrived behind the header, whatever its length field says.
                    const std::size_t data = size - VC::ChannelPduHeaderSize;
                    bytesUp += static_cast<long>(data);
                    if (data > 0)
                        gathered.push_back({const_cast<std::uint8_t*>(message) + VC::ChannelPduHeaderSize, data});
                    last = (get32(message + 4) & VC::ChannelFlagLast) != 0;
                }
                // The data goes on to the client side as it comes: all that one read of the
                // server's socket brought, in one TCP send, once its last PDU is taken.
                if (!server.buffered() || gathered.size() >= kPiecesPerSend)
                    sendUp();
                if (!last)
                    break;
                const long writes = ++writesUp;
                if (!dropped && options.dropAfter > 0 && writes >= options.dropAfter) {
                    dropped = true;
                    sendUp();
                    dropBoth(" after " + std::to_string(writes) + " writes");
                }
                break;
            }
            case VC::ChannelServer::Event::Failed:
                inputEnded = true;
                break;
            case VC::ChannelServer::Event::TimedOut:
                break;
        }
    }
    link.close();
    if (input.joinable())
        input.join();
    say("summary: " + std::to_string(writesUp) + " writes up (" + std::to_string(bytesUp) + " bytes), " +
        std::to_string(writesDown) + " writes down (" + std::to_string(bytesDown) + " bytes), " +
        std::to_string(droppedBytes) + " bytes dropped");
    return 0;
}
