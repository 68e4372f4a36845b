/*
 * Runs one virtual channel over entries looked up in the session host's library, with its state in
 * a single CtxState. ctxFetcherInit finds the entries, checks the session, opens the channel
 * through ctxProtocolInit and only then starts threads. Normally the receive thread cuts the
 * blocks it reads into packets for the root channel, while the transmit thread writes the root's
 * outgoing packets; either reopens the channel when its handle turns invalid. With pass-through
 * on, one thread hands raw blocks to the upcall and the root stays unused. ctxFetcherRelease ends
 * the threads before it closes the channel.
 */
#include "channels/CitrixChannelTransport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "channels/ChannelLog.h"
#include "channels/DataPacket.h"
#include "channels/PacketStreamCutter.h"
#include "channels/PacketStreamWriter.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "platform/vchannel/VChannel.h"

// The tag is joined to the format by literal concatenation, so the first argument after the level
// must be a string literal.
#define VC_LOG(level, ...) ChannelLog::write(ChannelLog::Level::level, "VC: " __VA_ARGS__)

namespace VChannel = Platform::VChannel;

namespace {

constexpr const char* kChannelName = "CTXFTH";
constexpr std::uint32_t kReadBufferSize = 2097150;
// Also bounds how long a waiting read keeps a thread from noticing that it has to stop.
constexpr std::uint32_t kReadTimeoutMs = 1000;
constexpr int kOpenAttempts = 3;
constexpr auto kRetryPause = std::chrono::milliseconds(1000);
// The largest block the pass-through upcall takes at once (its length is 16 bits).
constexpr std::size_t kUpcallPiece = 0xFFFF;

// The state shared by the threads and the public functions. ctxFetcherInit fills the entry
// pointers before it starts a thread, so the threads read them without the lock; the values that
// change while threads run are atomic.
struct CtxState {
    std::shared_ptr<VChannel::HostLibrary> ownLibrary;
    VChannel::QuerySessionInformationFn querySessionInformation = nullptr;
    VChannel::VirtualChannelOpenFn open = nullptr;
    VChannel::VirtualChannelQueryFn query = nullptr;
    VChannel::FreeMemoryFn freeMemory = nullptr;
    VChannel::VirtualChannelCloseFn close = nullptr;
    VChannel::VirtualChannelReadFn read = nullptr;
    VChannel::VirtualChannelWriteFn write = nullptr;
    // Allocated by the library's session query, so it has to go back through freeMemory.
    char* sessionInfo = nullptr;
    std::atomic<VChannel::ChannelHandle> channel{nullptr};
    std::atomic<bool> connected{false};
    std::atomic<bool> passthrough{false};
    // Serializes opening and closing the channel. Reads and writes do not take it, so a read that
    // is waiting does not hold up a reconnect.
    std::recursive_mutex lock;
    std::thread receiveThread;
    std::thread transmitThread;
    std::thread passthroughThread;
    std::atomic<CtxPassthroughUpcall> upcall{nullptr};
    std::atomic<std::uint32_t> maxPacketSize{PacketStreamCutter::DefaultMaxPayload};
};

// A function-local static: built on first use, and only once even if several threads get here
// together.
CtxState& ctx()
{
    static CtxState state;
    return state;
}

VirtualChannel& root()
{
    return *rootVirtualChannel();
}

// One packet's bytes written to the channel through the library's write.
class ChannelOutput : public PacketStreamOutput {
public:
    long write(const std::uint8_t* data, std::size_t size) override
    {
        CtxState& state = ctx();
        std::uint32_t written = 0;
        // A missing write entry is reported as an invalid handle, which sends the transmit thread
        // down its disconnected path.
        if (!state.write || !state.write(state.channel.load(), reinterpret_cast<const char*>(data),
                                         static_cast<std::uint32_t>(size), &written)) {
            error = state.write ? VChannel::lastError() : static_cast<std::uint32_t>(VChannel::InvalidHandle);
            return -1;
        }
        return static_cast<long>(written);
    }
    // write() already has its byte count when it returns, so no pending write is left to wait for.
    bool waitWritten(int) override { return true; }

    // Set by a failing write(); fetcherTransmitThread picks its reaction from it.
    std::uint32_t error = 0;
};

// The error a failed write tells the root: its uId is the failed root-level packet's.
void reportWriteError(const DataPacket& failed, const char* text)
{
    DataPacket note(VC_TYPE_ERROR, std::string(text));
    note.uId = failed.uId;
    root().receive(note);
}

// Reads blocks until the root is terminated. The cutter outlives the single read, so a packet may
// span several blocks and one block may hold several packets.
void fetcherReceiveThread()
{
    CtxState& state = ctx();
    VC_LOG(Debug, "fetcherReceiveThread: Started.");
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBufferSize]);
    if (!buffer) {
        VC_LOG(Critical, "RX memory allocation error.");
        return;
    }
    PacketStreamCutter cutter(state.maxPacketSize);
    while (!root().isTerminated()) {
        // The transmit thread may have disconnected in the meantime. A failed ctxProtocolInit has
        // already paused after each open attempt, so this retry does not spin.
        if (!state.connected && ctxProtocolInit() != 1) {
            VC_LOG(Critical, "RX: Reconnect VC error : continue in fetcherReceiveThread.");
            continue;
        }
        std::uint32_t got = 0;
        const bool ok = state.read(state.channel.load(), kReadTimeoutMs, buffer.get(), kReadBufferSize, &got);
        // Fetched right after the read, before another call can replace it.
        const std::uint32_t error = ok ? 0 : VChannel::lastError();
        // Termination may have come during the wait; a block read by then is dropped.
        if (root().isTerminated())
            break;
        if (ok) {
            cutter.append(reinterpret_cast<const std::uint8_t*>(buffer.get()), got);
            DataPacket packet;
            while (cutter.next(packet))
                root().receive(packet);
            if (cutter.broken()) {
                VC_LOG(Critical, "fetcherReceiveThread: packet of %u bytes exceeds the limit of %u bytes, dropped",
                       cutter.announcedLength(), cutter.limit());
                cutter.clear();
            }
            continue;
        }
        // No data within the timeout is the normal idle case: go round and check for termination
        // again.
        if (error == VChannel::IoIncomplete || error == VChannel::TimedOut)
            continue;
        VC_LOG(Debug, "RX: WFVirtualChannelRead error :%u", error);
        {
            std::lock_guard<std::recursive_mutex> guard(state.lock);
            if (state.connected) {
                // The rest of a half-collected packet may never arrive after a failed read;
                // without this, later bytes would be appended to it and read as its payload.
                cutter.clear();
                VC_LOG(Critical, "fetcherReceiveThread: Virtual channel read error");
            }
        }
        // Only an invalid handle leads to a reconnect; other errors are logged and the same
        // channel is read again.
        if (error == VChannel::InvalidHandle) {
            VC_LOG(Critical, "ERROR_INVALID_HANDLE - Session was disconnected.");
            // Has to come before ctxProtocolInit, which returns at once with success while
            // connected is still set.
            ctxProtocolDisconnect();
            VC_LOG(Warning, "RX: Reconnecting VC...");
            if (ctxProtocolInit() != 1) {
                VC_LOG(Critical, "RX: ctxProtocolInit errror. GetLastError");
                std::this_thread::sleep_for(kRetryPause);
            }
        } else {
            VC_LOG(Critical, "RX: Citrix channel read error");
        }
    }
    VC_LOG(Debug, "fetcherReceiveThread: leaving Citrix receive thread.");
}

// Writes the payload of each outgoing packet, so whatever must reach the client, header included,
// has to be in the payload already; wrap() puts it there.
void fetcherTransmitThread()
{
    CtxState& state = ctx();
    VC_LOG(Debug, "fetcherTransmitThread: Started.");
    while (!root().isTerminated()) {
        DataPacket packet;
        if (!root().popOutgoing(packet, true, 0))
            continue;
        if (!packet.payload.empty()) {
            ChannelOutput out;
            if (!PacketStreamWriter::writeInChunks(out, packet.payload.data(), packet.payload.size())) {
                VC_LOG(Critical, "TX: WFVirtualChannelWrite error");
                VC_LOG(Debug, "TX: WFVirtualChannelWrite error :%u", out.error);
                switch (out.error) {
                    // These three errors count as a lost session: the sender is told, then the
                    // channel is closed and opened again. The failed packet is not written again
                    // here.
                    case VChannel::InvalidHandle:
                    case VChannel::InvalidParameter:
                    case VChannel::TimedOut:
                        VC_LOG(Warning, "TX: Citrix session disconnected.");
                        reportWriteError(packet, "Sending error, citrix session disconnected.");
                        ctxProtocolDisconnect();
                        if (ctxProtocolInit() != 1)
                            VC_LOG(Critical, "TX: Reconnect VC error : terminating transmit thread.");
                        break;
                    // The connection is kept; only the sender learns that its packet did not go
                    // out whole.
                    case VChannel::IoIncomplete:
                        reportWriteError(packet, "Sending error, incomplete packet was sent.");
                        break;
                    default:
                        break;
                }
            }
        }
        // Done after the write because it replaces the outer header, whose uId reportWriteError
        // needs, with the one nested in the payload. The terminate check below then sees the inner
        // header, and it runs even when the write failed.
        packet.unwrap();
        if (packet.uId == 0 && packet.uType == VC_STATE_TERMINATED) {
            root().terminate(true);
            break;
        }
    }
    // The receive thread sees the terminated root after its current read, so this wait normally
    // lasts about one read timeout. Joining here lets ctxFetcherRelease wait for the transmit
    // thread alone.
    if (state.receiveThread.joinable())
        state.receiveThread.join();
    VC_LOG(Debug, "fetcherTransmitThread: Leaving Citrix transmit thread.");
}

// Hands a block to the upcall in pieces its 16-bit length can carry.
void passUp(const char* block, std::uint32_t size)
{
    // Copied once, so a concurrent ctxSetPassthroughUpcall cannot change it or make it null in the
    // middle of a block.
    const CtxPassthroughUpcall upcall = ctx().upcall;
    if (!upcall)
        return;
    for (std::uint32_t done = 0; done < size;) {
        // A full read buffer of 2097150 bytes goes up as 32 pieces of 65535 bytes and a last one
        // of 30.
        const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(kUpcallPiece, size - done));
        upcall(block + done, piece);
        done += piece;
    }
}

// Unlike fetcherReceiveThread it does not reopen the channel: after an error it keeps reading
// until ctxFetcherRelease clears the passthrough flag.
void fetcherPassthrhoughThread()
{
    CtxState& state = ctx();
    VC_LOG(Debug, "fetcherPassthrhoughThread: Started.");
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBufferSize]);
    if (!buffer) {
        VC_LOG(Critical, "RX memory allocation error.");
        return;
    }
    while (state.passthrough) {
        std::uint32_t got = 0;
        const bool ok = state.read(state.channel.load(), kReadTimeoutMs, buffer.get(), kReadBufferSize, &got);
        const std::uint32_t error = ok ? 0 : VChannel::lastError();
        // Checked again after the wait, so a block that arrives once the release has begun is not
        // handed up.
        if (!state.passthrough)
            break;
        if (ok) {
            passUp(buffer.get(), got);
            continue;
        }
        if (error == VChannel::InvalidHandle) {
            VC_LOG(Critical, "ERROR_INVALID_HANDLE - Session was disconnected.");
            // A closed channel answers at once: without a pause this would spin.
            std::this_thread::sleep_for(kRetryPause);
        } else if (error != VChannel::TimedOut && error != VChannel::IoIncomplete) {
            VC_LOG(Critical, "RX: Citrix channel read error");
        }
    }
    VC_LOG(Debug, "fetcherPassthrhoughThread: leaving Citrix receive thread.");
}

// Fn is deduced from the field passed as `out`, so that field's type must match the library entry:
// the cast checks nothing. `missing` is only the name used in the log line.
template <typename Fn>
bool lookUp(const VChannel::HostLibrary& library, const char* entry, const char* missing, Fn& out)
{
    out = reinterpret_cast<Fn>(library.lookup(entry));
    if (!out)
        VC_LOG(Critical, "%s not found", missing);
    return out != nullptr;
}

}  // namespace

void ctxSetPassthroughUpcall(CtxPassthroughUpcall upcall)
{
    ctx().upcall = upcall;
}

void ctxSetMaxPacketSize(std::uint32_t bytes)
{
    ctx().maxPacketSize = bytes;
}

bool ctxIsConnected()
{
    return ctx().connected;
}

// Asks the system for the session's protocol first: 1 means Citrix, and any other value except 0
// means no, without touching the library. A 0 does not settle it, so the library's own query
// decides. Failures along the way count as no.
bool ctxCheckPassthrough(const VChannel::HostLibrary* library)
{
    VC_LOG(Debug, "ctxCheckPassthrough(): Discovering session protocol...");
    std::uint8_t protocol = 0;
    if (!VChannel::clientProtocolType(&protocol)) {
        VC_LOG(Critical, "getSessionProtocol(): WTSQuerySessionInformation did not succeed");
        return false;
    }
    if (protocol != 0)
        return protocol == 1;
    // Keeps a library loaded here alive until the call through `active` has returned.
    std::shared_ptr<VChannel::HostLibrary> loaded;
    if (!library) {
        loaded = VChannel::HostLibrary::load();
        library = loaded.get();
        if (!library)
            return false;
    }
    const auto active = reinterpret_cast<VChannel::GetActiveProtocolFn>(library->lookup("WFGetActiveProtocol"));
    if (!active) {
        VC_LOG(Critical, "Session protocol: no WFGetActiveProtocol");
        return false;
    }
    VC_LOG(Info, "Session protocol: funcWFGetActiveProtocol");
    return active(VChannel::CurrentSession) == 1;
}

// Sets up in dependency order: library, entries, session check, channel, threads. Once a library
// is at hand, each failure goes through ctxFetcherRelease, which therefore has to cope with a
// partly filled state.
int ctxFetcherInit(const VChannel::HostLibrary* library, bool passthrough)
{
    CtxState& state = ctx();
    // Set before anything else because ctxProtocolInit and ctxFetcherRelease choose their path by
    // it.
    state.passthrough = passthrough;
    VC_LOG(Debug, "ctxFetcherInit");
    if (!library) {
        state.ownLibrary = VChannel::HostLibrary::load();
        library = state.ownLibrary.get();
        if (!library) {
            VC_LOG(Critical, "LoadLibrary: wfapi.dll not loaded");
            return -1;
        }
    }
    // The chain stops at the first entry that is missing, so just that one is logged.
    if (!lookUp(*library, "WFQuerySessionInformationA", "WFQuerySessionInformation", state.querySessionInformation) ||
        !lookUp(*library, "WFVirtualChannelOpen", "WFVirtualChannelOpen", state.open) ||
        !lookUp(*library, "WFVirtualChannelQuery", "WFVirtualChannelQuery", state.query) ||
        !lookUp(*library, "WFFreeMemory", "WFFreeMemory", state.freeMemory) ||
        !lookUp(*library, "WFVirtualChannelClose", "WFVirtualChannelClose", state.close) ||
        !lookUp(*library, "WFVirtualChannelRead", "WFVirtualChannelRead", state.read) ||
        !lookUp(*library, "WFVirtualChannelWrite", "WFVirtualChannelWrite", state.write)) {
        ctxFetcherRelease();
        return -1;
    }
    std::uint32_t bytes = 0;
    if (!state.querySessionInformation(nullptr, VChannel::CurrentSession, VChannel::SessionIdClass, &state.sessionInfo,
                                       &bytes) ||
        !state.sessionInfo || bytes < sizeof(std::uint32_t)) {
        VC_LOG(Critical, "WFQuerySessionInformation failed");
        ctxFetcherRelease();
        return -1;
    }
    std::uint32_t sessionId = 0;
    // Copied bytewise, since a char buffer need not be aligned for a 32-bit read.
    std::copy(state.sessionInfo, state.sessionInfo + sizeof sessionId, reinterpret_cast<char*>(&sessionId));
    // Session 0 is treated as the console, where no channel is opened; the caller gets the same -1
    // as for an error.
    if (sessionId == 0) {
        VC_LOG(Debug, "ctxFetcherInit: SessionInfo==0 - console");
        ctxFetcherRelease();
        return -1;
    }
    if (ctxProtocolInit() != 1) {
        VC_LOG(Critical, "Citrix channel initialization failed");
        ctxFetcherRelease();
        return -1;
    }
    if (passthrough) {
        state.passthroughThread = std::thread(fetcherPassthrhoughThread);
    } else {
        state.receiveThread = std::thread(fetcherReceiveThread);
        state.transmitThread = std::thread(fetcherTransmitThread);
    }
    return 1;
}

// Opens the channel if it is not open. When both threads notice a lost session, the lock lets one
// reconnect while the other waits, finds connected set and returns success.
int ctxProtocolInit()
{
    CtxState& state = ctx();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (state.connected) {
        VC_LOG(Critical, "ctxProtocolInit(): Citrix already connected! returning...");
        return 1;
    }
    VC_LOG(Info, "ctxProtocolInit(): Initializing Citrix channel...");
    if (!state.open)
        return -1;
    if (VChannel::ChannelHandle old = state.channel.exchange(nullptr))
        state.close(old);
    VChannel::ChannelHandle opened = nullptr;
    // The pause follows each failed attempt, the last included, so three failures take at least
    // three seconds, with the lock held throughout.
    for (int attempt = 1; attempt <= kOpenAttempts && !opened; ++attempt) {
        opened = state.open(nullptr, VChannel::CurrentSession, kChannelName);
        if (!opened)
            std::this_thread::sleep_for(kRetryPause);
    }
    if (!opened) {
        VC_LOG(Critical, " ctxProtocolInit() WFVirtualChannelOpen invalid handle");
        return -1;
    }
    // Stored before connected is set, so a thread that sees connected also finds the new handle.
    state.channel = opened;
    VC_LOG(Info, " ctxProtocolInit() ctxConnected set to true");
    state.connected = true;
    if (!state.passthrough) {
        root().setConnected(true);
        DataPacket hello(VC_STATE_CONNECTED, std::string("Zentrel server connected to Citrix channel"));
        hello.uId = 0;
        hello.uRemoteId = 0;
        // The 42 text bytes become a 58-byte payload with the header in front. uId and uRemoteId
        // are set before this because wrap() copies them into that inner header.
        hello.wrap();
        root().send(hello);
    }
    VC_LOG(Info, " return FETCHER_CITRIX");
    return 1;
}

// May be called by either thread and by the release; a call that finds the channel already
// disconnected changes nothing.
void ctxProtocolDisconnect()
{
    CtxState& state = ctx();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.connected) {
        VC_LOG(Warning, "ctxProtocolDisconnect(): Citrix already disconnected! returning...");
        return;
    }
    // Swapping in null first means the handle is closed once and later loads no longer get it.
    if (VChannel::ChannelHandle old = state.channel.exchange(nullptr))
        state.close(old);
    VC_LOG(Warning, "ctxProtocolDisconnect(): ctxConnected set to false");
    state.connected = false;
    if (!state.passthrough)
        root().setConnected(false);
    VC_LOG(Info, "ctxProtocolDisconnect(): Citrix channel disconnected");
}

// Also cleans up after a failed set-up: threads that were not started are skipped, and so is
// session data that was not fetched.
void ctxFetcherRelease()
{
    CtxState& state = ctx();
    VC_LOG(Info, "ctxFetcherRelease: finishing...");
    if (state.passthrough) {
        state.passthrough = false;
        if (state.passthroughThread.joinable())
            state.passthroughThread.join();
    } else if (state.transmitThread.joinable()) {
        // The transmit thread writes it, terminates the root and joins the receive thread.
        DataPacket bye(VC_STATE_TERMINATED, std::string("ctxFetcherRelease()"));
        // Id 0 with this type is what the transmit thread looks for after unwrap().
        bye.uId = 0;
        bye.uRemoteId = 0;
        bye.wrap();
        root().send(bye);
        state.transmitThread.join();
    }
    // Without a transmit thread (the set-up failed) no terminate packet is queued: a transport
    // coming up later would write it and end its session.
    ctxProtocolDisconnect();
    // Must precede the library's reset, as freeMemory is an entry of that library. Clearing the
    // pointer afterwards keeps a second release from freeing it twice.
    if (state.sessionInfo && state.freeMemory)
        state.freeMemory(state.sessionInfo);
    state.sessionInfo = nullptr;
    state.ownLibrary.reset();
    VC_LOG(Info, "ctxFetcherRelease: Finished.");
}

// Advances by the count the library reports, so a short write is continued from where it stopped.
// With full writes, 10000 bytes go out as 4096, 4096 and 1808. A failure ends the loop, and the
// result is then less than `length`.
std::uint32_t ctxChannelWrite(const void* bytes, std::uint16_t length)
{
    CtxState& state = ctx();
    const auto* data = static_cast<const char*>(bytes);
    std::uint32_t done = 0;
    while (done < length && state.write) {
        std::uint32_t written = 0;
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::size_t>(PacketStreamWriter::ChannelWriteChunk, length - done));
        if (!state.write(state.channel.load(), data + done, piece, &written)) {
            const std::uint32_t error = VChannel::lastError();
            VC_LOG(Critical, "TX: WFVirtualChannelWrite error");
            if (error == VChannel::InvalidHandle || error == VChannel::InvalidParameter || error == VChannel::TimedOut)
                VC_LOG(Warning, "Sending error, Citrix session disconnected.");
            else if (error == VChannel::IoIncomplete)
                VC_LOG(Critical, "Sending error, incomplete packet was sent.");
            break;
        }
        done += written;
    }
    return done;
}
