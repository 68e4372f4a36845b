/*
 * Turns packets of one virtual channel into pad messages and back. A read blocks for a packet,
 * then its type decides: data goes through the serializer, while errors and state changes become
 * channel notifications that carry the packet's payload as text. A write takes the opposite path
 * through the same serializer. A null result means the packet yielded no message, so a reading
 * loop has to test for it and read again.
 */
#include "signpad/remote/VC_Communicator.h"

#include <QtGlobal>
#include <string>

#include "base/LogFormat.h"
#include "channels/VCMessageType.h"
#include "channels/VirtualChannel.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/SignpadLog.h"
#include "signpad/remote/Serializer.h"

namespace TORVEX {
namespace SignPad {

namespace {
constexpr int kWithoutLimit = -1;

std::string payload_text(const DataPacket& packet)
{
    return std::string(packet.payload.begin(), packet.payload.end());
}
}  // namespace

// The parameter hides the member of the same name, so the body works with the argument. The
// channel takes a signed id, hence the cast.
VC_Communicator::VC_Communicator(std::uint32_t id, VirtualChannel* transport) : id(id)
{
    logSignpad(0, makeString("Creating dynamic channel with id: ", id));
    channel =
        std::make_shared<VirtualChannel>(static_cast<std::int32_t>(id), transport ? transport : rootVirtualChannel());
}

VC_Communicator::~VC_Communicator() = default;

std::unique_ptr<Message> VC_Communicator::read_message()
{
    DataPacket packet = channel->read(kWithoutLimit);
    switch (packet.uType) {
        case VC_TYPE_DATA:
            // An empty data packet has nothing to decode, so the channel state decides what it
            // means: DISCONNECT ends the reader in VC_STUB, whereas EMPTY_READ lets it go on
            // waiting.
            if (packet.payload.empty()) {
                if (channel->isTerminated())
                    return std::make_unique<MessageChannelNotification>(MessageChannelNotification::DISCONNECT,
                                                                        "Channel is already terminated!");
                return std::make_unique<MessageChannelNotification>(MessageChannelNotification::EMPTY_READ);
            }
            return Serializer::instance().deserialize(packet.payload);
        case VC_TYPE_ERROR: {
            // Only the log line gets the escaped form; the notification carries the text as it
            // arrived.
            const std::string text = payload_text(packet);
            logFormat(QtCriticalMsg, "Signpad lib: VC_TYPE_ERROR received: %s", escapeForLog(text).c_str());
            return std::make_unique<MessageChannelNotification>(MessageChannelNotification::CHANNEL_ERROR, text);
        }
        case VC_STATE_CONNECTED:
            return std::make_unique<MessageChannelNotification>(MessageChannelNotification::CONNECTED,
                                                                payload_text(packet));
        case VC_STATE_DISCONNECTED:
            logSignpad(2, "VC_STATE_DISCONNECTED received by custum virtual channel - this should not happen!, msg: " +
                              escapeForLog(payload_text(packet)) + ": VC_STATE_DISCONNECTED");
            return nullptr;
        case VC_STATE_TERMINATED:
            return std::make_unique<MessageChannelNotification>(MessageChannelNotification::DISCONNECT,
                                                                payload_text(packet) + ": VC_STATE_TERMINATED");
        default:
            logFormat(QtCriticalMsg,
                      "Signpad lib: CaptureDevice received unknown packet type from virtual channel! type: %d",
                      static_cast<int>(packet.uType));
            return nullptr;
    }
}

// Takes ownership of the message, which is gone afterwards whether or not the send succeeds, so a
// caller that wants to retry must build a new one.
bool VC_Communicator::write_message(std::unique_ptr<Message> message)
{
    DataPacket packet(VC_TYPE_DATA, Serializer::instance().serialize(std::move(message)));
    return channel->send(packet);
}

void VC_Communicator::terminate()
{
    channel->terminate(true);
}

bool VC_Communicator::is_terminated() const
{
    return channel->isTerminated();
}

}  // namespace SignPad
}  // namespace TORVEX
