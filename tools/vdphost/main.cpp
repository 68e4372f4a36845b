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
// What of a write that has not ended yet is held before it goes on to the client side.
constexpr std::size_t kLargestTcpSend = 256 * 1024;
// The server side's PDUs are at most 1608 bytes; a larger message is cut here and only what
// arrived counts. The smaller this is, the more PDUs one read takes.
constexpr std::size_t kLargestPdu = 64 * 1024;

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

// One packet to the server side as one write, split into PDUs that go to the socket together.
// Only the client link's thread calls it.
void sendToServer(const std::vector<std::uint8_t>& write)
{
    static std::vector<std::array<std::uint8_t, VC::ChannelPduHeaderSize>> headers;
    static std::vector<VC::ChannelServer::Parts> pdus;
    const auto total = static_cast<std::uint32_t>(write.size());
    const std::size_t count = (total + VC::ChannelPduDataSize - 1) / VC::ChannelPduDataSize;
    headers.resize(count);
    pdus.clear();
    for (std::uint32_t done = 0, i = 0; done < total; ++i) {
        const std::uint32_t piece = std::min(VC::ChannelPduDataSize, total - done);
        std::uint8_t* header = headers[i].data();
        put32(header, total);
        put32(header + 4, (done == 0 ? VC::ChannelFlagFirst : 0) | (done + piece == total ? VC::ChannelFlagLast : 0));
        pdus.push_back({header, VC::ChannelPduHeaderSize, write.data() + done, piece});
        recordPdu('>', header, VC::ChannelPduHeaderSize, write.data() + done, piece);
        done += piece;
    }
    if (!server.sendAll(pdus.data(), pdus.size())) {
        droppedBytes += static_cast<long>(total);
        return;
    }
    ++writesDown;
    bytesDown += static_cast<long>(total);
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

    void send(const std::uint8_t* data, std::size_t size)
    {
        while (fd >= 0 && size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                droppedBytes += static_cast<long>(size);
                return;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

private:
    void readLoop()
    {
        PacketStreamCutter cutter;
        std::vector<std::uint8_t> buffer(64 * 1024);
        // Each packet's bytes, in one buffer kept for the link.
        std::vector<std::uint8_t> wire;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            cutter.append(buffer.data(), static_cast<std::size_t>(n));
            DataPacket packet;
            while (cutter.next(packet)) {
                std::uint8_t head[DataPacket::Size];
                packet.writeTo(head);
                wire.assign(head, head + sizeof head);
                wire.insert(wire.end(), packet.payload.begin(), packet.payload.end());
                sendToServer(wire);
            }
            if (cutter.broken()) {
                say("client sent a packet of " + std::to_string(cutter.announcedLength()) + " bytes: link closed");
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
    std::vector<std::uint8_t> pendingWrite;
    std::vector<std::uint8_t> message;
    // A session disconnect: the server side's channel and the client's link end together.
    const auto dropBoth = [&](const std::string& after) {
        pendingWrite.clear();
        server.dropConnection();
        link.close();
        say("dropped the server connection" + after);
    };
    while (!inputEnded) {
        if (dropAsked.exchange(false))
            dropBoth("");
        switch (server.wait(message, kPollMs)) {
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
                pendingWrite.clear();
                link.close();
                break;
            case VC::ChannelServer::Event::Refused:
                say("refused a program of another user");
                break;
            case VC::ChannelServer::Event::Message: {
                recordPdu('<', message.data(), message.size(), nullptr, 0);
                if (message.size() < VC::ChannelPduHeaderSize)
                    break;
                // The data is what arrived behind the header, whatever its length field says. A
                // write goes on to the client side whole (or in large pieces), as one TCP send.
                const std::size_t data = message.size() - VC::ChannelPduHeaderSize;
                bytesUp += static_cast<long>(data);
                pendingWrite.insert(pendingWrite.end(), message.begin() + VC::ChannelPduHeaderSize, message.end());
                const bool last = (get32(message.data() + 4) & VC::ChannelFlagLast) != 0;
                if (last || pendingWrite.size() >= kLargestTcpSend) {
                    if (link.up())
                        link.send(pendingWrite.data(), pendingWrite.size());
                    else
                        droppedBytes += static_cast<long>(pendingWrite.size());
                    pendingWrite.clear();
                }
                if (!last)
                    break;
                const long writes = ++writesUp;
                if (!dropped && options.dropAfter > 0 && writes >= options.dropAfter) {
                    dropped = true;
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
