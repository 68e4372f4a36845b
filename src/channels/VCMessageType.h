#pragma once

#include <cstdint>

// The packet types on the channel level; below VC_CONTROL_LIMIT they are channel control.
enum VCMessageType : std::uint16_t {
    VC_TYPE_DATA = 0,  // payload: one serialized pad message, or other data
    VC_TYPE_LOG = 1,   // payload: UTF-8 text for the receiver's log
    VC_TYPE_ERROR = 2,
    VC_STATE_CONNECTED = 3,
    VC_STATE_SERVER_CONNECTED = 4,
    VC_STATE_DISCONNECTED = 5,
    VC_STATE_TERMINATED = 6,
    VC_CMD_DISCONNECT_DEVICE = 10,
};

constexpr std::uint16_t VC_CONTROL_LIMIT = 7;
