#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channels/DataPacket.h"
#include "channels/IncomingSource.h"
#include "channels/OutgoingSink.h"
#include "channels/PacketQueue.h"
#include "channels/PacketStreamCutter.h"

// A logical channel with a numeric id, multiplexed with others over one transport. The
// channels of a process form a tree: at the top the root (id 0xFFFF, no transport), whose
// outgoing queue a transport drains onto the wire and whose receive() the transport feeds
// with every packet cut from the wire; below it the command channel 0, the synchronized-
// window channel 100 and the dynamic channels of remote pads (10001 and up). A channel sends
// by wrapping its packet in its own header and handing it to its transport; received packets
// are passed down to the child whose id they carry. Control packets (types below 7) carry the
// connected / disconnected / terminated state.
//
// One process-wide recursive lock guards every channel's transport, id, flags and children;
// the queues have locks of their own, so readers never hold the channel lock while waiting.
class VirtualChannel {
public:
    static constexpr std::int32_t RootId = 0xFFFF;
    // Bytes (headers included) that packets for channels not there yet may hold in a channel.
    static constexpr std::size_t DefaultParkingLimit = 32u * 1024u * 1024u;

    // Registers the channel under `id` with `transport` (the process-wide root when none is
    // given), takes over the transport's connected state and picks up the packets for this id
    // that the transport parked before the channel existed.
    explicit VirtualChannel(std::int32_t id, VirtualChannel* transport = nullptr);
    // Terminates and lets go of its children, then leaves its transport.
    ~VirtualChannel();
    VirtualChannel(const VirtualChannel&) = delete;
    VirtualChannel& operator=(const VirtualChannel&) = delete;

    // A root of its own (id 0xFFFF, no transport): for a second side inside one process.
    static std::unique_ptr<VirtualChannel> createRoot();

    void registerChannel(std::int32_t childId, VirtualChannel* child);
    void unregisterChannel(std::int32_t childId);
    void setTransport(VirtualChannel* newTransport);
    // Terminates (telling the peer) every child not yet terminated, detaches it, forgets all.
    void clearChannels();
    VirtualChannel* findChannel(std::int32_t childId) const;
    std::map<std::int32_t, VirtualChannel*> channels() const;

    // The oldest incoming packet; the empty default packet (VC_TYPE_DATA, no payload) when woken
    // without one, in particular after terminate(). A reader that has to wait reads the link
    // itself when the root's transport offers that (setIncomingSource), else it is woken by
    // whoever routes its packet.
    DataPacket read(int timeoutMs);
    bool tryRead(DataPacket& out, int timeoutMs);

    // Sets uId to the own id and hands the wrapped packet to the transport; on the root, queues
    // the packet for the transport's writer. The packet is spent afterwards: its payload may
    // have been taken. False (logged) when it is larger than the root's packet limit: then
    // nothing is sent, since the receiver would drop the whole link, every channel with it.
    bool send(DataPacket& packet);
    bool sendBytes(const std::vector<std::uint8_t>& bytes, std::uint16_t type);
    bool sendText(const std::string& text);
    bool sendLog(const std::string& text);

    // A packet from below (the transport's reader, for the root) or from the parent. The
    // packet's bytes are taken over: the caller's packet is left empty.
    void receive(DataPacket& packet);
    // Several packets from below, in order, routed together: their readers are woken once all
    // of them are in their queues, so that a reader takes them one after the other instead of
    // being woken for each. The packets are taken over.
    void receiveAll(std::vector<DataPacket>& packets);
    void receiveBytes(const std::vector<std::uint8_t>& bytes, std::uint16_t type);

    // Once per channel: tells the peer (type 6, when asked and there is a transport), closes
    // both queues (waking every reader) and terminates the children without telling the peer.
    void terminate(bool notifyPeer);
    void setConnected(bool connected);
    bool isTerminated() const { return terminated; }
    bool isConnected() const;

    // The root's way onto the wire: with a sink that accepts packets, what the root sends goes
    // to the sink at once instead of the outgoing queue. Setting a sink first hands it what is
    // queued; after setting none (null) no new send reaches the old sink, and one still
    // writing holds the sink's turn.
    void setOutgoingSink(OutgoingSink* sink);
    // The root's way from the wire for waiting readers (null: none). Once it is set to none no
    // new reader enters the old source.
    void setIncomingSource(IncomingSource* source);

    // The root's writer side: the next outgoing packet (wait false: none; wait true: at most
    // timeoutMs, 0 meaning without limit).
    bool popOutgoing(DataPacket& out, bool wait, int timeoutMs);
    // Ends a writer's popOutgoing() wait in progress (it returns false), for a transport going
    // down whose writer would otherwise sleep out its timeout.
    void interruptOutgoingWait() { outgoing.interruptWaits(); }
    // For a sink that leaves a packet to the transport's writer: queues the root packet for
    // popOutgoing() as a send without a sink would.
    void queueOutgoing(DataPacket packet) { outgoing.push(std::move(packet)); }
    std::vector<std::uint8_t> popOutgoingBytes(bool wait);
    // Takes back queued outgoing packets that a transport going down must not leave to the next
    // one; how many.
    std::size_t withdrawOutgoing(bool (*matches)(const DataPacket&)) { return outgoing.removeIf(matches); }

    // Bounds what packets for children not (yet) registered, and on the root the packets for
    // the root itself, hold in this channel: beyond `bytes` the oldest of them are dropped, so a
    // peer cannot fill memory with packets for ids that never come. Set on the root by whoever
    // feeds it from a link.
    void setParkingLimit(std::size_t bytes);
    std::size_t parkedSize() const { return incoming->parkedByteSize(); }

    // The largest packet the other side takes, set on the root by whoever feeds it from a link:
    // bytes behind the first header on the wire, that is what the channel just below the root
    // carries (the headers of deeper channels included). Every send below this root is held to
    // it.
    void setMaxPacketSize(std::uint32_t bytes);
    std::uint32_t maxPacketSize() const;

    int incomingSize() const { return incoming->byteSize(); }
    int outgoingSize() const { return outgoing.byteSize(); }
    std::int32_t channelId() const { return id; }

private:
    struct RootTag {};
    explicit VirtualChannel(RootTag);
    // Hands the transport's parked packets for this id to the transport's receive again.
    void takeParkedPackets();
    // The root's incoming source, entered under the channel lock; null when there is none or
    // this channel is terminated.
    IncomingSource* enterIncomingSource();
    // receive() under the channel lock: the queue the packet went into, whose readers the
    // caller wakes once the lock is let go.
    std::shared_ptr<PacketQueue> route(DataPacket& packet);
    // Keeps a packet nobody reads yet within the parking bound (the oldest such make room; one
    // log line per flood); under the channel lock.
    std::shared_ptr<PacketQueue> park(DataPacket& packet);
    // send() with the payload taken from `body` when given (else from the packet itself).
    bool sendWith(DataPacket& packet, const std::vector<std::uint8_t>* body);

    PacketQueue outgoing;
    // Shared, so that a reader can be woken after the channel lock is let go even if the
    // channel is gone by then.
    const std::shared_ptr<PacketQueue> incoming = std::make_shared<PacketQueue>();
    std::atomic<bool> terminated{false};
    bool connected = false;
    VirtualChannel* transport = nullptr;
    std::int32_t id;
    std::map<std::int32_t, VirtualChannel*> children;
    OutgoingSink* outgoingSink = nullptr;
    IncomingSource* incomingSource = nullptr;
    std::size_t parkingLimit = DefaultParkingLimit;
    std::uint32_t packetLimit = PacketStreamCutter::DefaultMaxPayload;
    // Set while parked packets are being dropped, so that a flood costs one log line.
    bool parkingOverflow = false;
};

// The process-wide root channel, created on first use.
VirtualChannel* rootVirtualChannel();
