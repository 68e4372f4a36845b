#include "channels/VirtualChannel.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "channels/ChannelLog.h"
#include "channels/PayloadPool.h"
#include "channels/VCMessageType.h"

namespace {

std::recursive_mutex& channelLock()
{
    static std::recursive_mutex lock;
    return lock;
}

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

VirtualChannel* rootVirtualChannel()
{
    Guard guard(channelLock());
    static const std::unique_ptr<VirtualChannel> root = VirtualChannel::createRoot();
    return root.get();
}

std::unique_ptr<VirtualChannel> VirtualChannel::createRoot()
{
    return std::unique_ptr<VirtualChannel>(new VirtualChannel(RootTag{}));
}

VirtualChannel::VirtualChannel(RootTag) : id(RootId) {}

VirtualChannel::VirtualChannel(std::int32_t channelId, VirtualChannel* parent) : id(channelId)
{
    if (!parent)
        parent = rootVirtualChannel();
    Guard guard(channelLock());
    transport = parent;
    transport->registerChannel(id, this);
    connected = transport->isConnected();
    takeParkedPackets();
}

VirtualChannel::~VirtualChannel()
{
    clearChannels();
    Guard guard(channelLock());
    if (transport)
        transport->unregisterChannel(id);
}

void VirtualChannel::takeParkedPackets()
{
    if (!transport)
        return;
    DataPacket parked;
    while (transport->incoming->takeFirstWithId(static_cast<std::uint32_t>(id), parked))
        transport->receive(parked);
}

void VirtualChannel::registerChannel(std::int32_t childId, VirtualChannel* child)
{
    Guard guard(channelLock());
    children[childId] = child;
}

void VirtualChannel::unregisterChannel(std::int32_t childId)
{
    Guard guard(channelLock());
    children.erase(childId);
}

void VirtualChannel::setTransport(VirtualChannel* newTransport)
{
    Guard guard(channelLock());
    transport = newTransport;
    takeParkedPackets();
}

void VirtualChannel::clearChannels()
{
    Guard guard(channelLock());
    const std::map<std::int32_t, VirtualChannel*> all = children;
    for (const auto& entry : all) {
        if (!entry.second->isTerminated())
            entry.second->terminate(true);
        entry.second->setTransport(nullptr);
    }
    children.clear();
}

VirtualChannel* VirtualChannel::findChannel(std::int32_t childId) const
{
    Guard guard(channelLock());
    const auto it = children.find(childId);
    return it == children.end() ? nullptr : it->second;
}

std::map<std::int32_t, VirtualChannel*> VirtualChannel::channels() const
{
    Guard guard(channelLock());
    return children;
}

DataPacket VirtualChannel::read(int timeoutMs)
{
    DataPacket out;
    tryRead(out, timeoutMs);
    return out;
}

bool VirtualChannel::tryRead(DataPacket& out, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    if (timeoutMs == 0)
        return incoming->tryPop(out, 0);
    if (incoming->takeReady(out))
        return true;
    const PacketQueue::Deadline deadline =
        timeoutMs < 0 ? PacketQueue::Deadline::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IncomingSource* source = enterIncomingSource()) {
        const bool usable = source->readUntilReady(incoming, deadline);
        if (incoming->takeReady(out))
            return true;
        // Another reader of this channel may have been quicker; otherwise closed or out of time.
        if (!usable || incoming->isClosed() || Clock::now() >= deadline)
            break;
    }
    if (deadline == PacketQueue::Deadline::max())
        return incoming->tryPop(out, -1);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return incoming->tryPop(out, static_cast<int>(std::max<decltype(left)>(left, 0)));
}

IncomingSource* VirtualChannel::enterIncomingSource()
{
    Guard guard(channelLock());
    VirtualChannel* at = this;
    while (at->transport)
        at = at->transport;
    if (!at->incomingSource || terminated)
        return nullptr;
    at->incomingSource->enter();
    return at->incomingSource;
}

bool VirtualChannel::send(DataPacket& packet)
{
    return sendWith(packet, nullptr);
}

bool VirtualChannel::sendWith(DataPacket& packet, const std::vector<std::uint8_t>* body)
{
    std::vector<std::uint8_t>* ownPayload = body ? nullptr : &packet.payload;
    if (!body)
        body = &packet.payload;
    // Each channel on the way up wraps the packet in its own header (as DataPacket::wrap would,
    // level by level). The chain is read under the channel lock; with a sink that takes packets
    // the sink's turn is taken there too, so that packets reach the wire in the order of sending.
    std::vector<DataPacketHeader> heads;
    std::size_t size = body->size();
    OutgoingSink* sink = nullptr;
    std::unique_lock<std::mutex> turn;
    {
        Guard guard(channelLock());
        VirtualChannel* at = this;
        for (; at->transport; at = at->transport) {
            DataPacketHeader head = packet;
            head.uId = static_cast<std::uint32_t>(at->id);
            head.uLen = static_cast<std::uint32_t>(size);
            heads.push_back(head);
            size += DataPacket::Size;
        }
        // What the receiver's limit applies to: the length in the first header on the wire, that
        // is everything behind it (a packet sent on the root itself is already the wire's bytes,
        // that header in front).
        const std::size_t announced = size > DataPacket::Size ? size - DataPacket::Size : 0;
        if (announced > at->packetLimit) {
            ChannelLog::write(ChannelLog::Level::Critical,
                              "VC: VirtualChannel %d: packet of type %u with %zu bytes is above the limit of %u bytes "
                              "and is not sent",
                              id, unsigned(packet.uType), announced, at->packetLimit);
            return false;
        }
        if (at->outgoingSink && !at->terminated && at->outgoingSink->accepting()) {
            sink = at->outgoingSink;
            turn = sink->takeTurn();
        }
    }
    if (sink) {
        // Outside the channel lock, so that the peer's reader (woken by the write, maybe in this
        // process) does not have to wait for it. The headers go out in front of the payload in
        // the same write; the payload is not copied unless the socket leaves some of it.
        std::vector<std::uint8_t> headBytes(heads.size() * DataPacket::Size);
        std::uint8_t* out = headBytes.data();
        for (auto head = heads.rbegin(); head != heads.rend(); ++head, out += DataPacket::Size)
            head->writeTo(out);
        sink->put({headBytes.data(), headBytes.size(), body->data(), body->size(), ownPayload});
        // Written at once (or copied): the payload's memory is the pool's (a backlog took it otherwise).
        if (ownPayload)
            PayloadPool::give(std::move(packet.payload));
        return true;
    }

    if (!heads.empty()) {
        // Queued for a transport's writer: the headers laid down in front of the payload at once,
        // so that the payload is copied once whatever the depth, into a buffer the transports gave
        // back (see PayloadPool); the payload it replaces goes to the pool in its turn. The copy
        // is made outside the channel lock: receivers route under that lock.
        std::vector<std::uint8_t> wire = PayloadPool::take(size);
        wire.resize(heads.size() * DataPacket::Size);
        std::uint8_t* out = wire.data();
        for (auto head = heads.rbegin(); head != heads.rend(); ++head, out += DataPacket::Size)
            head->writeTo(out);
        wire.insert(wire.end(), body->begin(), body->end());
        packet.payload.swap(wire);
        PayloadPool::give(std::move(wire));
    } else if (body != &packet.payload) {
        packet.payload = *body;
    }
    packet.uId = RootId;
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());

    {
        Guard guard(channelLock());
        VirtualChannel* at = this;
        while (at->transport)
            at = at->transport;
        // A sink may have come while the packet was laid out.
        if (!at->outgoingSink || at->terminated || !at->outgoingSink->accepting()) {
            at->outgoing.push(std::move(packet));
            return true;
        }
        sink = at->outgoingSink;
        turn = sink->takeTurn();
    }
    sink->put({nullptr, 0, packet.payload.data(), packet.payload.size(), &packet.payload});
    PayloadPool::give(std::move(packet.payload));
    return true;
}

void VirtualChannel::setOutgoingSink(OutgoingSink* sink)
{
    Guard guard(channelLock());
    outgoingSink = sink;
    if (!sink || terminated || !sink->accepting())
        return;
    for (DataPacket& packet : outgoing.takeAll()) {
        std::unique_lock<std::mutex> turn = sink->takeTurn();
        sink->put({nullptr, 0, packet.payload.data(), packet.payload.size(), &packet.payload});
        PayloadPool::give(std::move(packet.payload));
    }
}

void VirtualChannel::setIncomingSource(IncomingSource* source)
{
    Guard guard(channelLock());
    incomingSource = source;
}

bool VirtualChannel::sendBytes(const std::vector<std::uint8_t>& bytes, std::uint16_t type)
{
    // The bytes are copied once, straight behind the headers.
    DataPacket packet;
    packet.uType = type;
    return sendWith(packet, &bytes);
}

bool VirtualChannel::sendText(const std::string& text)
{
    DataPacket packet(VC_TYPE_DATA, text);
    return send(packet);
}

bool VirtualChannel::sendLog(const std::string& text)
{
    DataPacket packet(VC_TYPE_LOG, text);
    return send(packet);
}

void VirtualChannel::receive(DataPacket& packet)
{
    std::shared_ptr<PacketQueue> filled;
    {
        Guard guard(channelLock());
        filled = route(packet);
    }
    if (filled)
        filled->wakeReaders();
}

void VirtualChannel::receiveAll(std::vector<DataPacket>& packets)
{
    // Each queue that got packets, with how many.
    std::vector<std::pair<std::shared_ptr<PacketQueue>, std::size_t>> filled;
    {
        Guard guard(channelLock());
        for (DataPacket& packet : packets) {
            std::shared_ptr<PacketQueue> queue = route(packet);
            if (!queue)
                continue;
            const auto same = std::find_if(filled.begin(), filled.end(),
                                           [&queue](const auto& entry) { return entry.first == queue; });
            if (same == filled.end())
                filled.emplace_back(std::move(queue), 1);
            else
                ++same->second;
        }
    }
    // One wake per queue: a queue that got several packets wakes all its readers at once (each
    // takes one, or waits again), not one reader per packet while the first is still taking.
    for (const auto& entry : filled) {
        entry.first->wakeReaders();
        if (entry.second > 1)
            entry.first->nudge();
    }
}

std::shared_ptr<PacketQueue> VirtualChannel::route(DataPacket& packet)
{
    const auto child = children.find(static_cast<std::int32_t>(packet.uId));
    if (child != children.end()) {
        if (transport)
            packet.unwrap();
        packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
        return child->second->route(packet);
    }
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    if (packet.uId == static_cast<std::uint32_t>(id)) {
        if (packet.uType == VC_STATE_CONNECTED) {
            if (!connected && !terminated) {
                connected = true;
                incoming->reopen();
                outgoing.reopen();
            }
        } else if (packet.uType == VC_STATE_DISCONNECTED || packet.uType == VC_STATE_TERMINATED) {
            if (connected && !terminated)
                connected = false;
        }
        // Nobody reads the root's own queue: what the peer (or a transport's write error)
        // addresses to the root is held within the parking bound like the packets that wait
        // for a channel, so that a flood of them cannot fill memory.
        if (!transport)
            return park(packet);
        incoming->pushWithoutWaking(std::move(packet));
        return incoming;
    }
    // For a channel that does not exist (yet): control is dropped, anything else parked until
    // a channel with that id registers.
    if (packet.uType < VC_CONTROL_LIMIT)
        return nullptr;
    return park(packet);
}

std::shared_ptr<PacketQueue> VirtualChannel::park(DataPacket& packet)
{
    const std::uint32_t forId = packet.uId;
    const std::size_t dropped = incoming->park(std::move(packet), parkingLimit);
    if (dropped == 0) {
        parkingOverflow = false;
    } else if (!parkingOverflow) {
        parkingOverflow = true;
        ChannelLog::write(ChannelLog::Level::Warning,
                          "VC: VirtualChannel %d: packets for channels not opened exceed %zu bytes, dropping "
                          "the oldest (a packet for channel %u arrived)",
                          id, parkingLimit, forId);
    }
    return incoming;
}

void VirtualChannel::setParkingLimit(std::size_t bytes)
{
    Guard guard(channelLock());
    parkingLimit = bytes;
}

void VirtualChannel::setMaxPacketSize(std::uint32_t bytes)
{
    Guard guard(channelLock());
    packetLimit = bytes;
}

std::uint32_t VirtualChannel::maxPacketSize() const
{
    Guard guard(channelLock());
    return packetLimit;
}

void VirtualChannel::receiveBytes(const std::vector<std::uint8_t>& bytes, std::uint16_t type)
{
    DataPacket packet(type, bytes);
    receive(packet);
}

void VirtualChannel::terminate(bool notifyPeer)
{
    Guard guard(channelLock());
    if (terminated)
        return;
    if (transport && notifyPeer) {
        DataPacket note(VC_STATE_TERMINATED, std::string("VirtualChannel::terminate()"));
        note.uRemoteId = 0;
        send(note);
    }
    terminated = true;
    connected = false;
    incoming->close();
    outgoing.close();
    for (const auto& entry : children) {
        if (!entry.second->isTerminated())
            entry.second->terminate(false);
    }
}

void VirtualChannel::setConnected(bool nowConnected)
{
    Guard guard(channelLock());
    if (terminated)
        return;
    if (transport) {
        if (!nowConnected && connected) {
            DataPacket note(VC_STATE_DISCONNECTED, std::string("Channel disconnected"));
            note.uId = static_cast<std::uint32_t>(id);
            receive(note);
        }
        connected = nowConnected;
    } else {
        connected = nowConnected;
        if (nowConnected) {
            incoming->reopen();
            outgoing.reopen();
        }
    }
    for (const auto& entry : children)
        entry.second->setConnected(nowConnected);
}

bool VirtualChannel::isConnected() const
{
    Guard guard(channelLock());
    return connected;
}

bool VirtualChannel::popOutgoing(DataPacket& out, bool wait, int timeoutMs)
{
    const int timeout = !wait ? 0 : (timeoutMs == 0 ? -1 : timeoutMs);
    return outgoing.tryPop(out, timeout);
}

std::vector<std::uint8_t> VirtualChannel::popOutgoingBytes(bool wait)
{
    DataPacket packet = outgoing.pop(wait ? -1 : 0);
    return packet.payload;
}
