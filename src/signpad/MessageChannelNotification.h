#pragma once

#include <cstdint>
#include <string>

#include "signpad/Message.h"

namespace TORVEX {
namespace SignPad {

// What the virtual-channel reader tells its user about the channel.
class MessageChannelNotification : public Message {
public:
    // DEVICE_CONNECTED: the client opened the pad asked for on a dynamic channel;
    // MOUSE_SIMULATOR_CONNECTED: the client switched its pen-to-mouse simulator as asked.
    enum NOTIFICATIONTYPE : std::int32_t {
        CHANNEL_ERROR = 0,
        DISCONNECT = 1,
        CONNECTED = 2,
        DEVICE_CONNECTED = 3,
        MOUSE_SIMULATOR_CONNECTED = 4,
        EMPTY_READ = 5,
    };

    explicit MessageChannelNotification(std::int32_t code, const std::string& text = std::string())
        : Message(CHANNELNOTIFICATION), code(code), text(text)
    {
    }

    std::int32_t code;
    std::string text;
};

}  // namespace SignPad
}  // namespace TORVEX
