#include "channels/BridgeChannelTransport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channels/ChannelLog.h"
#include "channels/DataPacket.h"
#include "channels/PayloadPool.h"
#include "channels/PduStreamReader.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "platform/vchannel/Bridge.h"
#include "platform/vchannel/Overlapped.h"
#include "platform/vchannel/VChannel.h"

#define RDP_LOG(level, ...) ChannelLog::write(ChannelLog::Level::level, __VA_ARGS__)

namespace VChannel = Platform::VChannel;

namespace {

constexpr const char* kChannelName = "ZENTREL";
constexpr std::uint32_t kReadPauseMs = 1000;
constexpr int kNextPacketWaitMs = 1000;

// Whether a root packet's bytes (the child's header, then its payload) are the command
// channel's terminate packet.
bool isCommandTerminateBytes(const OutgoingSink::Bytes& bytes)
{
    std::uint8_t inner[DataPacket::Size];
    if (bytes.headSize + bytes.payloadSize < sizeof inner)
        return false;
    const std::size_t fromHead = std::min(bytes.headSize, sizeof inner);
    if (fromHead > 0)
        std::memcpy(inner, bytes.head, fromHead);
    std::memcpy(inner + fromHead, bytes.payload, sizeof inner - fromHead);
    const DataPacketHeader header = DataPacketHeader::readFrom(inner);
    return header.uId == 0 && header.uType == VC_STATE_TERMINATED;
}

// The root's sink while the channel is open: a sender writes its packet to the channel itself
// when the transmit thread has nothing left to write and the channel takes the whole write at
// once, which spares the transmit thread's wake-up. Anything else (a full channel, the rest of
// a write the channel took only part of, the terminate packet, packets behind any of these)
// goes to the root's outgoing queue for the transmit thread, so the writes keep the order of
// sending and each packet is still one write.
class BridgeSink : public OutgoingSink {
public:
    explicit BridgeSink(VChannel::ChannelFile& file) : file(file) {}

    // `root` is where the packets left to the transmit thread queue.
    void open(VirtualChannel& root)
    {
        std::lock_guard<std::mutex> guard(turnMutex);
        queueRoot = &root;
        queued = 0;
        resumeAt = 0;
        taking = true;
    }
    // After the root has let go of the sink: waits for a sender still writing.
    void close()
    {
        std::lock_guard<std::mutex> guard(turnMutex);
        taking = false;
    }

    bool accepting() const override { return taking; }
    std::unique_lock<std::mutex> takeTurn() override { return std::unique_lock<std::mutex>(turnMutex); }

    void put(const Bytes& bytes) override
    {
        const std::size_t size = bytes.headSize + bytes.payloadSize;
        if (size == 0)
            return;
        std::uint64_t sent = 0;
        if (queued == 0 && taking && !isCommandTerminateBytes(bytes)) {
            if (file.tryWrite(bytes.head, static_cast<std::uint32_t>(bytes.headSize), bytes.payload,
                              static_cast<std::uint32_t>(bytes.payloadSize), &sent))
                return;
            // The transmit thread goes on from where the channel stopped (or meets the error).
            resumeAt = sent;
        }
        DataPacket packet;
        if (bytes.headSize == 0 && bytes.ownPayload) {
            packet.payload = std::move(*bytes.ownPayload);
        } else {
            packet.payload = PayloadPool::take(size);
            packet.payload.insert(packet.payload.end(), bytes.head, bytes.head + bytes.headSize);
            packet.payload.insert(packet.payload.end(), bytes.payload, bytes.payload + bytes.payloadSize);
        }
        packet.uId = VirtualChannel::RootId;
        packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
        ++queued;
        // Not rootVirtualChannel(): its lock is taken before the turn, never under it.
        queueRoot->queueOutgoing(std::move(packet));
    }

    // The transmit thread, for the packet it took: where a sender's write of it stopped (0: it
    // was not begun).
    std::uint64_t takeResumePoint()
    {
        std::lock_guard<std::mutex> guard(turnMutex);
        return std::exchange(resumeAt, 0);
    }
    // The transmit thread, once a packet is written: senders may write themselves again when
    // none is left.
    void written()
    {
        std::lock_guard<std::mutex> guard(turnMutex);
        if (queued > 0)
            --queued;
    }

private:
    VChannel::ChannelFile& file;
    std::mutex turnMutex;
    // Under turnMutex: packets left to the transmit thread and not yet written by it.
    std::size_t queued = 0;
    std::uint64_t resumeAt = 0;
    VirtualChannel* queueRoot = nullptr;
    std::atomic<bool> taking{false};
};

struct RdpState {
    VChannel::BridgeEntries bridge = VChannel::bridgeEntries();
    VChannel::ChannelHandle channel = nullptr;
    VChannel::ChannelFile file;
    std::atomic<bool> connected{false};
    bool sessionChecked = false;
    VChannel::Event readEvent;
    VChannel::Event writeEvent;
    std::recursive_mutex lock;
    std::thread receiveThread;
    std::thread transmitThread;
    std::atomic<std::uint32_t> maxPacketSize{PacketStreamCutter::DefaultMaxPayload};
    // The receive thread's reassembly buffer, kept for the life of the process.
    std::unique_ptr<PduStreamReader> reader;
    BridgeSink sink{file};
};

RdpState& rdp()
{
    static RdpState state;
    return state;
}

VirtualChannel& root()
{
    return *rootVirtualChannel();
}

// A command-channel packet of `type` with `text`, as the root sends it to the peer.
DataPacket commandPacket(std::uint16_t type, const char* text)
{
    DataPacket packet(type, std::string(text));
    packet.uId = 0;
    packet.uRemoteId = 0;
    packet.wrap();
    return packet;
}

// Whether a root packet carries the command channel's terminate packet.
bool isCommandTerminate(const DataPacket& rootPacket)
{
    if (rootPacket.payload.size() < DataPacket::Size)
        return false;
    const DataPacketHeader inner = DataPacketHeader::readFrom(rootPacket.payload.data());
    return inner.uId == 0 && inner.uType == VC_STATE_TERMINATED;
}

void closeChannel(RdpState& state)
{
    if (state.channel)
        state.bridge.virtualChannelClose(state.channel);
    state.channel = nullptr;
}

// Takes the packets whole so far out of the reassembly buffer, behind those taken before.
void collect(PduStreamReader& reader, std::vector<DataPacket>& packets)
{
    DataPacket packet;
    while (reader.next(packet))
        packets.push_back(std::move(packet));
}

// Hands the packets of this pass to the root, all at once: a reader woken for the first finds
// the others there, instead of being woken (and taking the processor from this thread) once for
// each. A broken stream or a write that never ended costs one log line and the buffer.
void deliver(PduStreamReader& reader, std::vector<DataPacket>& packets, std::size_t droppedBefore)
{
    collect(reader, packets);
    if (!packets.empty())
        root().receiveAll(packets);
    packets.clear();
    if (reader.broken()) {
        RDP_LOG(Critical, "fetcherReceiveThread: packet of %u bytes exceeds the limit of %u bytes, dropped",
                reader.announcedLength(), reader.limit());
        reader.dropWrite();
    }
    if (reader.droppedMessages() != droppedBefore)
        RDP_LOG(Critical, "fetcherReceiveThread: a message grew past %zu bytes without its last chunk, dropped",
                static_cast<std::size_t>(reader.limit()) + DataPacket::Size);
}

void fetcherReceiveThread()
{
    RdpState& state = rdp();
    // One read buffer for the thread: the PDU header and 1600 data bytes.
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[PduStreamReader::ReadSize]);
    PduStreamReader& reader = *state.reader;
    std::vector<DataPacket> packets;
    VChannel::Overlapped overlapped;
    overlapped.event = &state.readEvent;
    while (!root().isTerminated() && state.connected) {
        const std::size_t droppedBefore = reader.droppedMessages();
        bool added = false;
        bool complete = false;
        // Once a write has ended, the pass goes on through the chunks already taken from the
        // socket (no wait), so that the packets one socket read brought are handed over
        // together; each packet is taken out of the buffer as its write ends.
        while ((!complete || state.file.readBuffered(PduStreamReader::ReadSize)) && state.connected) {
            state.readEvent.reset();
            // A disconnect that set the event before the reset is seen here.
            if (!state.connected)
                break;
            RDP_LOG(Debug, "fetcherReceiveThread: before ReadFile");
            std::uint32_t got = 0;
            const bool ok = state.file.read(chunk.get(), PduStreamReader::ReadSize, &got, overlapped);
            const std::uint32_t error = ok ? 0 : VChannel::lastError();
            RDP_LOG(Debug, "fetcherReceiveThread: after ReadFile");
            if (!ok && error != VChannel::IoPending) {
                // The pause ends early when the transport is taken down.
                state.readEvent.wait(kReadPauseMs);
                break;
            }
            if (!ok) {
                RDP_LOG(Debug, "fetcherReceiveThread:WaitForSingleObject start");
                const std::uint32_t waited = state.readEvent.wait(VChannel::Infinite);
                RDP_LOG(Debug, "fetcherReceiveThread:WaitForSingleObject end");
                if (waited != VChannel::WaitObject0) {
                    RDP_LOG(Warning, "fetcherReceiveThread: WaitForSingleObject not signaled. GetLastError(): %s",
                            VChannel::errorText(VChannel::lastError()));
                    break;
                }
                // A disconnect sets the event too: that is the end of the reads, not a failed wait.
                if (!state.connected)
                    break;
                RDP_LOG(Debug, "fetcherReceiveThread: GetOverlappedResult");
                if (!state.file.overlappedResult(overlapped, &got, false)) {
                    RDP_LOG(Warning, "fetcherReceiveThread: GetOverlappedResult: GetLastError(): %s",
                            VChannel::errorText(VChannel::lastError()));
                    break;
                }
            }
            if (got > PduStreamReader::HeaderSize)
                added = true;
            if (reader.addRead(chunk.get(), got)) {
                complete = true;
                collect(reader, packets);
            }
            // A broken stream or a dropped write is dealt with at once.
            if (reader.broken() || reader.droppedMessages() != droppedBefore) {
                complete = true;
                break;
            }
        }
        if (added || complete || !packets.empty())
            deliver(reader, packets, droppedBefore);
    }
    RDP_LOG(Debug, "fetcherReceiveThread(): leaving!");
}

void fetcherTransmitThread()
{
    RdpState& state = rdp();
    VChannel::Overlapped overlapped;
    overlapped.event = &state.writeEvent;
    while (state.connected) {
        state.writeEvent.reset();
        DataPacket packet;
        const bool taken = root().popOutgoing(packet, true, kNextPacketWaitMs);
        if (root().isTerminated() || !root().isConnected() || !state.connected)
            break;
        if (!taken)
            continue;
        const std::uint64_t resumeAt = state.sink.takeResumePoint();
        if (!packet.payload.empty()) {
            std::uint32_t written = 0;
            bool ok = state.file.write(packet.payload.data(), static_cast<std::uint32_t>(packet.payload.size()),
                                       &written, overlapped, resumeAt);
            std::uint32_t error = ok ? 0 : VChannel::lastError();
            if (!ok && error == VChannel::IoPending) {
                const std::uint32_t waited = state.writeEvent.wait(VChannel::Infinite);
                if (waited != VChannel::WaitObject0 || !state.connected) {
                    error = waited == VChannel::WaitObject0 ? static_cast<std::uint32_t>(VChannel::IoIncomplete)
                                                            : VChannel::lastError();
                    RDP_LOG(Warning, "fetcherTransmitThread(): WaitForSingleObject error: %s",
                            VChannel::errorText(waited == VChannel::WaitTimeout ? VChannel::TimedOut : error));
                } else {
                    ok = state.file.overlappedResult(overlapped, &written, false);
                    error = ok ? 0 : VChannel::lastError();
                }
            } else if (!ok) {
                RDP_LOG(Warning, "fetcherTransmitThread(): WriteFile error, terminating, GetLastError =%s",
                        VChannel::errorText(error));
            }
            if (!ok) {
                RDP_LOG(Warning, "fetcherTransmitThread(): RDP send failed, GetLastError(): %s",
                        VChannel::errorText(error));
                break;
            }
        }
        state.sink.written();
        const bool terminating = isCommandTerminate(packet);
        PayloadPool::give(std::move(packet.payload));
        if (terminating) {
            RDP_LOG(Debug, "fetcherTransmitThread(): RDP: terminating...");
            root().terminate(true);
            break;
        }
        if (root().isTerminated())
            break;
    }
    RDP_LOG(Debug, "fetcherTransmitThread(): leaving!");
}

}  // namespace

void rdpSetMaxPacketSize(std::uint32_t bytes)
{
    rdp().maxPacketSize = bytes;
}

void rdpSetBridgeEntries(const VChannel::BridgeEntries& entries)
{
    RdpState& state = rdp();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    state.bridge = entries;
}

bool rdpIsConnected()
{
    return rdp().connected;
}

std::uint32_t rdpChannelOpen(VChannel::ChannelFile& file, bool dynamic)
{
    RdpState& state = rdp();
    state.channel = state.bridge.virtualChannelOpenEx(VChannel::CurrentSession, kChannelName,
                                                      dynamic ? VChannel::DynamicChannel : VChannel::StaticChannel);
    if (!state.channel) {
        const std::uint32_t error = VChannel::lastError();
        RDP_LOG(Debug, "WTSVirtualChannelOpen() failed, 0x%08x", error);
        return error;
    }
    void* buffer = nullptr;
    std::uint32_t length = 0;
    std::uint32_t error = 0;
    if (!state.bridge.virtualChannelQuery(state.channel, VChannel::VirtualFileHandleClass, &buffer, &length)) {
        error = VChannel::lastError();
        closeChannel(state);
        RDP_LOG(Debug, "WTSVirtualChannelQuery() failed");
    } else if (length != sizeof(VChannel::FileHandle)) {
        closeChannel(state);
        RDP_LOG(Debug, "len != sizeof(HANDLE)");
        error = VChannel::InvalidParameter;
    } else {
        VChannel::FileHandle source = VChannel::InvalidFileHandle;
        std::memcpy(&source, buffer, sizeof source);
        if (!VChannel::ChannelFile::duplicate(source, file, true)) {
            RDP_LOG(Debug, "DuplicateHandle() failed");
            error = VChannel::lastError();
        }
    }
    if (buffer)
        state.bridge.freeMemory(buffer);
    return error;
}

int rdpProtocolInit()
{
    RdpState& state = rdp();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (state.connected) {
        RDP_LOG(Warning, "rdpProtocolInit(): RDP already connected! returning...");
        return 2;
    }
    if (!state.sessionChecked) {
        state.sessionChecked = true;
        char* info = nullptr;
        std::uint32_t bytes = 0;
        if (!state.bridge.querySessionInformation(nullptr, VChannel::CurrentSession, VChannel::SessionIdClass, &info,
                                                  &bytes)) {
            RDP_LOG(Debug, "WTSQuerySessionInformation failed: 0x%08x", VChannel::lastError());
            rdpFetcherRelease();
            return -1;
        }
        std::uint32_t sessionId = 0;
        if (info && bytes >= sizeof sessionId)
            std::memcpy(&sessionId, info, sizeof sessionId);
        if (info)
            state.bridge.freeMemory(info);
        if (sessionId == 0) {
            RDP_LOG(Debug, "Running in console?");
            rdpFetcherRelease();
            return -1;
        }
    }
    closeChannel(state);
    state.file.close();
    const std::uint32_t error = rdpChannelOpen(state.file, false);
    if (error != 0) {
        RDP_LOG(Critical, "rdpChannelOpen failed, LastError:  0x%08x", error);
        state.file.close();
        return -1;
    }
    state.readEvent.reset();
    state.writeEvent.reset();
    state.connected = true;
    root().setConnected(true);
    // From here on senders may write themselves; what was queued before goes first.
    state.sink.open(root());
    root().setOutgoingSink(&state.sink);
    DataPacket hello = commandPacket(VC_STATE_CONNECTED, "RDP channel connected");
    root().send(hello);
    RDP_LOG(Debug, "RDP channel connected, starting communication");
    return 2;
}

int rdpFetcherInit()
{
    RdpState& state = rdp();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // Threads that still run keep the channel: a second set-up would replace them.
    if (state.receiveThread.joinable() || state.transmitThread.joinable())
        return rdpProtocolInit();
    state.readEvent = VChannel::Event::create();
    state.writeEvent = VChannel::Event::create();
    if (!state.readEvent.valid() || !state.writeEvent.valid() || rdpProtocolInit() != 2) {
        RDP_LOG(Critical, "RDP channel initialization failed");
        rdpFetcherRelease();
        return -1;
    }
    if (!state.reader)
        state.reader.reset(new PduStreamReader(state.maxPacketSize));
    state.receiveThread = std::thread(fetcherReceiveThread);
    state.transmitThread = std::thread(fetcherTransmitThread);
    return 2;
}

void rdpProtocolDisconnect()
{
    RdpState& state = rdp();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.connected) {
        RDP_LOG(Warning, "rdpProtocolDisconnect(): RDP already disconnected! returning...");
        return;
    }
    // No sender writes to the channel once these return; what is sent from now on is queued.
    root().setOutgoingSink(nullptr);
    state.sink.close();
    state.connected = false;
    root().setConnected(false);
    state.readEvent.set();
    state.writeEvent.set();
    // A transmit thread waiting for the next packet would sleep out its wait before it sees the
    // disconnect.
    root().interruptOutgoingWait();
    if (state.receiveThread.joinable())
        state.receiveThread.join();
    if (state.transmitThread.joinable())
        state.transmitThread.join();
    state.readEvent = VChannel::Event();
    state.writeEvent = VChannel::Event();
    closeChannel(state);
    state.file.close();
    // What a write left half done must not run into the next session's first packet.
    if (state.reader)
        state.reader->clear();
    RDP_LOG(Warning, "rdpProtocolDisconnect(): RDP channel disconnected.");
}

void rdpFetcherRelease()
{
    RdpState& state = rdp();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // Only a running writer can take the terminate packet; queued without one, it would end the
    // next session that comes up.
    const bool writer = state.transmitThread.joinable();
    if (writer) {
        DataPacket bye = commandPacket(VC_STATE_TERMINATED, "Remote application terminated.");
        root().send(bye);
    }
    rdpProtocolDisconnect();
    if (writer && !root().isTerminated())
        root().withdrawOutgoing(isCommandTerminate);
    RDP_LOG(Debug, "RDP: releaseed.");
}
