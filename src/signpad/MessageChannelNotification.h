#pragma once

#include <cstdint>
#include <string>

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// What the virtual-channel reader tells its user about the channel.
class MessageChannelNotification : public Message {
public:
    enum NOTIFICATIONTYPE : std::int32_t { CHANNEL_ERROR = 0, DISCONNECT = 1, CONNECTED = 2, EMPTY_READ = 5 };

    explicit MessageChannelNotification(std::int32_t code, const std::string& text = std::string())
        : Message(CHANNELNOTIFICATION), code(code), text(text)
    {
    }

    std::int32_t code;
    std::string text;
};

}  // namespace SignPad
}  // namespace TORVEX
