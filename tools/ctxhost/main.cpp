// ctxhost: plays the Citrix client (the ICA client on the user's workstation) for the relay
// library. It serves the session's channel "CTXFTH" to the server-side program as a session
// host would (a socket in a private folder that the server side finds through
// ZENTREL_ICA_HOST), loads the driver module through its Load entry, answers the driver's
// information classes, hands it every message of the server side and writes what it sends
// back as one message, and polls it.
//
//   ctxhost --folder DIR [--session-id N] [--driver PATH] [--port N] [--refuse=N] [--queued]
//           [--drop-after=N] [--nested=OUTER_DIR] [--stdin]
//
//   --folder DIR       the session host's folder (created 0700); the server side gets
//                      ZENTREL_ICA_HOST=DIR
//   --session-id N     the session's number written to DIR/session-id (default 1; 0 a console)
//   --driver PATH      the driver module (default: the built libMoravane.so)
//   --port N           the relay port the driver connects to (ZENTREL_RELAY_PORT)
//   --refuse=N         answer "no output buffer" (1016) to every N-th send; the poll after a
//                      refusal says it takes no output, the next one that it does
//   --queued           offer only the queued write, not the high-performance send
//   --drop-after=N     end the server side's channel connection once, after N messages from it
//   --nested=DIR       this client runs inside a Citrix session whose host folder is DIR
//   --stdin            close the driver and end when standard input ends
//
// Lines on standard output (flushed): "listening PATH", "driver open rc=N channel=N path=...",
// "server connected", "server disconnected", "refused send of N bytes", "dropped the server
// connection after N messages", and at the end a summary. Sends are never blocking: while the
// server side has not read enough of what came before, a send is answered "no output buffer"
// (1016) as a client with its buffers full answers, and the next poll has the driver offer it
// again.
#include <atomic>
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

#include "platform/vchannel/ChannelServer.h"
#include "platform/vchannel/ClientDriver.h"
#include "platform/vchannel/DriverModule.h"
#include "platform/vchannel/VChannel.h"

namespace VC = Platform::VChannel;

namespace {

constexpr std::uint16_t kChannelNumber = 1;
constexpr const char* kChannelName = "CTXFTH";
constexpr int kPollMs = 10;
constexpr int kRoomPollMs = 1;
constexpr std::uint16_t kMaxWrite = 0xFFFF;

struct Options {
    std::string folder;
    long sessionId = 1;
    std::string driver = MORAVANE_PATH;
    std::string port;
    long refuseEvery = 0;
    bool queued = false;
    long dropAfter = 0;
    std::string nested;
    bool untilStdinEnds = false;
};

struct Host {
    Options options;
    VC::ChannelServer server;
    VC::DriverRecord driver;
    VC::WriteHookFn onChannelData = nullptr;
    VC::DriverRecord* hookDriver = nullptr;
    std::mutex sayMutex;
    std::atomic<long> sends{0};
    std::atomic<long> refused{0};
    std::atomic<bool> lastRefused{false};
    std::atomic<bool> justRefused{false};
    std::atomic<long> bytesUp{0};
    std::atomic<long> bytesDown{0};
    // Sends refused because the server side had not yet read what came before.
    std::atomic<long> full{0};
    std::atomic<bool> roomWanted{false};
};

Host host;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> guard(host.sayMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Everything the driver sends up the channel.
int send(const std::uint8_t* data, std::uint16_t length)
{
    if (!data || length == 0)
        return VC::ClientStatusSuccess;
    const long count = ++host.sends;
    if (host.options.refuseEvery > 0 && !host.lastRefused && count % host.options.refuseEvery == 0) {
        ++host.refused;
        host.lastRefused = true;
        host.justRefused = true;
        say("refused send of " + std::to_string(length) + " bytes");
        return VC::ClientErrorNoOutbuf;
    }
    host.lastRefused = false;
    // A client never blocks the driver's send: while the server side has not read enough of
    // what came before, it has no output buffer for now and the driver offers the bytes again
    // at a later poll. (Blocking here would also block the poll behind the driver's send lock,
    // and with it the reading of the server side's messages: both ways would stall.)
    switch (host.server.trySend(data, length)) {
        case VC::ChannelServer::SendResult::Full:
            ++host.full;
            host.roomWanted = true;
            return VC::ClientErrorNoOutbuf;
        case VC::ChannelServer::SendResult::Sent:
        case VC::ChannelServer::SendResult::Failed:  // no server-side program: the session drops it
            host.bytesUp += length;
            return VC::ClientStatusSuccess;
    }
    return VC::ClientStatusSuccess;
}

int sendData(void*, std::uint16_t channel, const std::uint8_t* buffer, std::uint16_t length, std::uint32_t,
             std::uint32_t)
{
    return channel == kChannelNumber ? send(buffer, length) : VC::ClientErrorBufferTooSmall;
}

int queuedWrite(void*, std::uint16_t channel, const VC::MemorySection* sections, std::uint16_t count, std::uint32_t)
{
    if (channel != kChannelNumber)
        return VC::ClientErrorBufferTooSmall;
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), sections[i].pointer, sections[i].pointer + sections[i].length);
    if (bytes.size() > kMaxWrite)
        return VC::ClientErrorBufferTooSmall;
    return send(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

int hostCall(void*, int function, VC::InformationRequest* request, std::uint16_t)
{
    if (!request || !request->record)
        return VC::ClientErrorBufferTooSmall;
    if (function == VC::HostQueryInformation && request->informationClass == VC::OpenVirtualChannel) {
        auto* open = static_cast<VC::OpenChannelRecord*>(request->record);
        if (!open->name || std::strcmp(open->name, kChannelName) != 0)
            return VC::ClientErrorBufferTooSmall;
        open->channel = kChannelNumber;
        return VC::ClientStatusSuccess;
    }
    if (function == VC::HostSetInformation && request->informationClass == VC::RegisterWriteHook) {
        auto* hook = static_cast<VC::WriteHookRecord*>(request->record);
        host.onChannelData = hook->onChannelData;
        host.hookDriver = hook->driver;
        hook->driverData = &host;
        hook->maximumWriteSize = kMaxWrite;
        hook->queuedWrite = queuedWrite;
        return VC::ClientStatusSuccess;
    }
    if (function == VC::HostQueryInformation && request->informationClass == VC::WriteHookEx) {
        auto* path = static_cast<VC::SendPathRecord*>(request->record);
        if (host.options.queued) {
            path->version = 0;
        } else {
            path->sendData = sendData;
        }
        return VC::ClientStatusSuccess;
    }
    if (function == VC::HostSetInformation && request->informationClass == VC::SendProperties)
        return VC::ClientStatusSuccess;
    return VC::ClientErrorBufferTooSmall;
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const auto eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (arg != "--queued" && arg != "--stdin" && i + 1 < argc) {
            value = argv[++i];
        }
        if (arg == "--folder")
            options.folder = value;
        else if (arg == "--session-id")
            options.sessionId = std::strtol(value.c_str(), nullptr, 10);
        else if (arg == "--driver")
            options.driver = value;
        else if (arg == "--port")
            options.port = value;
        else if (arg == "--refuse")
            options.refuseEvery = std::strtol(value.c_str(), nullptr, 10);
        else if (arg == "--queued")
            options.queued = true;
        else if (arg == "--drop-after")
            options.dropAfter = std::strtol(value.c_str(), nullptr, 10);
        else if (arg == "--nested")
            options.nested = value;
        else if (arg == "--stdin")
            options.untilStdinEnds = true;
        else
            return false;
    }
    return !options.folder.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    Options& options = host.options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: ctxhost --folder DIR [--session-id N] [--driver PATH] [--port N] [--refuse=N] "
                     "[--queued] [--drop-after=N] [--nested=OUTER_DIR] [--stdin]\n");
        return 2;
    }
    // What the driver sees of its environment: the relay port, and for a nested client the
    // session it runs in.
    if (!options.port.empty())
        ::setenv("ZENTREL_RELAY_PORT", options.port.c_str(), 1);
    if (!options.nested.empty()) {
        ::setenv("ZENTREL_SESSION_PROTOCOL", "ica", 1);
        ::setenv(VC::HostFolderVariable, options.nested.c_str(), 1);
    }

    std::string error;
    if (!host.server.listen(options.folder, kChannelName, &error)) {
        std::fprintf(stderr, "ctxhost: %s\n", error.c_str());
        return 1;
    }
    {
        std::ofstream id(options.folder + "/" + VC::SessionIdFile, std::ios::trunc);
        id << options.sessionId << "\n";
    }
    say("listening " + host.server.path());

    VC::DriverModule module;
    if (!module.load(options.driver, &error)) {
        std::fprintf(stderr, "ctxhost: %s\n", error.c_str());
        return 1;
    }
    VC::DriverLink link;
    link.hostCall = hostCall;
    link.hostData = &host;
    const int loaded = module.callLoad(link);
    if (loaded != VC::ClientStatusSuccess || !link.procedures) {
        std::fprintf(stderr, "ctxhost: Load failed (%d)\n", loaded);
        return 1;
    }
    const VC::DriverProcedures& driver = *link.procedures;
    std::uint8_t infoBuffer[64] = {};
    VC::InfoRecord info;
    info.buffer = infoBuffer;
    info.byteCount = sizeof infoBuffer;
    std::uint16_t size = 0;
    const int infoRc = driver.info(&host.driver, &info, &size);
    std::uint16_t openSize = 0;
    const int openRc = driver.open(&host.driver, nullptr, &openSize);
    say("driver open rc=" + std::to_string(openRc) + " info rc=" + std::to_string(infoRc) +
        " record=" + std::to_string(info.byteCount) + " channel=" + std::to_string(kChannelNumber) +
        (options.queued ? " path=queued" : " path=high-performance"));
    if (openRc != VC::ClientStatusSuccess)
        return 1;

    std::atomic<bool> inputEnded{false};
    std::thread input;
    if (options.untilStdinEnds) {
        input = std::thread([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            inputEnded = true;
        });
    }

    long messages = 0;
    bool dropped = false;
    std::vector<std::uint8_t> message;
    while (!inputEnded) {
        // A send waiting for room is offered again soon: as soon as the server side reads.
        switch (host.server.wait(message, host.roomWanted.exchange(false) ? kRoomPollMs : kPollMs)) {
            case VC::ChannelServer::Event::Connected:
                say("server connected");
                break;
            case VC::ChannelServer::Event::Disconnected:
                say("server disconnected");
                break;
            case VC::ChannelServer::Event::Refused:
                say("refused a program of another user");
                break;
            case VC::ChannelServer::Event::Message:
                ++messages;
                host.bytesDown += static_cast<long>(message.size());
                for (std::size_t done = 0; done < message.size() && host.onChannelData;) {
                    const auto piece =
                        static_cast<std::uint16_t>(std::min<std::size_t>(kMaxWrite, message.size() - done));
                    host.onChannelData(host.hookDriver, kChannelNumber, message.data() + done, piece);
                    done += piece;
                }
                if (!dropped && options.dropAfter > 0 && messages >= options.dropAfter) {
                    dropped = true;
                    host.server.dropConnection();
                    say("dropped the server connection after " + std::to_string(messages) + " messages");
                }
                break;
            case VC::ChannelServer::Event::Failed:
                inputEnded = true;
                break;
            case VC::ChannelServer::Event::TimedOut:
                break;
        }
        // The poll right after a refusal has no room for output; the next one has.
        VC::PollRecord poll;
        poll.outputReady = host.justRefused.exchange(false) ? 0 : 1;
        std::uint16_t pollSize = 0;
        driver.poll(&host.driver, &poll, &pollSize);
    }
    std::uint16_t closeSize = 0;
    driver.close(&host.driver, nullptr, &closeSize);
    if (input.joinable())
        input.join();
    say("summary: " + std::to_string(messages) + " messages down (" + std::to_string(host.bytesDown) + " bytes), " +
        std::to_string(host.sends) + " sends up (" + std::to_string(host.bytesUp) + " bytes), " +
        std::to_string(host.refused) + " refused, " + std::to_string(host.full) + " waited for room");
    return 0;
}
