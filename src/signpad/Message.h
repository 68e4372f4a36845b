#pragma once

#include <cstdint>

namespace TORVEX {
namespace SignPad {

// Base of the messages through which all work of the pad library travels between threads
// (and, serialized, between the two sides of a remote session). Owned by unique_ptr; the
// receiver looks at TYPE and casts to the derived class.
class Message {
public:
    enum TYPE : std::int32_t {
        DRIVERPENDATA = 0,
        DRIVERBIOMETRICALPENDATA = 1,
        TABLETSPEC = 2,
        GUICOMMANDS = 3,
        SYNC = 4,
        COMMAND = 5,
        ASYNCCOMMAND = 6,
        EVENT = 7,
        MOUSEEVENT = 8,
        IMAGE = 9,
        DEVICELIST = 10,
        ERROR = 11,
        DRIVERREQUESTDONE = 12,
        CHANNELNOTIFICATION = 13,
    };

    virtual ~Message() = default;

    std::int32_t type;  // a Message::TYPE

protected:
    explicit Message(std::int32_t type) : type(type) {}
};

}  // namespace SignPad
}  // namespace TORVEX
