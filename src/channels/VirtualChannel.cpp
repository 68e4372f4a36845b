#include "channels/VirtualChannel.h"

#include <mutex>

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
    while (transport->incoming.takeFirstWithId(static_cast<std::uint32_t>(id), parked))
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
    return incoming.pop(timeoutMs);
}

bool VirtualChannel::tryRead(DataPacket& out, int timeoutMs)
{
    return incoming.tryPop(out, timeoutMs);
}

void VirtualChannel::send(DataPacket& packet)
{
    Guard guard(channelLock());
    if (transport) {
        packet.uId = static_cast<std::uint32_t>(id);
        packet.wrap();
        transport->send(packet);
        return;
    }
    packet.uId = RootId;
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    outgoing.push(packet);
}

void VirtualChannel::sendBytes(const std::vector<std::uint8_t>& bytes, std::uint16_t type)
{
    DataPacket packet(type, bytes);
    send(packet);
}

void VirtualChannel::sendText(const std::string& text)
{
    DataPacket packet(VC_TYPE_DATA, text);
    send(packet);
}

void VirtualChannel::sendLog(const std::string& text)
{
    DataPacket packet(VC_TYPE_LOG, text);
    send(packet);
}

void VirtualChannel::receive(DataPacket& packet)
{
    Guard guard(channelLock());
    const auto child = children.find(static_cast<std::int32_t>(packet.uId));
    if (child != children.end()) {
        if (transport)
            packet.unwrap();
        packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
        child->second->receive(packet);
        return;
    }
    packet.uLen = static_cast<std::uint32_t>(packet.payload.size());
    if (packet.uId == static_cast<std::uint32_t>(id)) {
        if (packet.uType == VC_STATE_CONNECTED) {
            if (!connected && !terminated) {
                connected = true;
                incoming.reopen();
                outgoing.reopen();
            }
        } else if (packet.uType == VC_STATE_DISCONNECTED || packet.uType == VC_STATE_TERMINATED) {
            if (connected && !terminated)
                connected = false;
        }
        incoming.push(packet);
        return;
    }
    // For a channel that does not exist (yet): control is dropped, anything else parked until
    // a channel with that id registers.
    if (packet.uType < VC_CONTROL_LIMIT)
        return;
    incoming.push(packet);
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
    incoming.close();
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
            incoming.reopen();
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
