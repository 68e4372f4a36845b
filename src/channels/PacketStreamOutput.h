#pragma once

#include <cstddef>
#include <cstdint>

// The sending end of a transport's byte stream as the stream routines (PacketStreamWriter) see
// it; each transport adapts its socket or channel handle to it.
class PacketStreamOutput {
public:
    virtual ~PacketStreamOutput() = default;

    // Hands over at most `size` bytes: how many were taken (0 when none fit now), -1 once the
    // stream failed.
    virtual long write(const std::uint8_t* data, std::size_t size) = 0;
    // Waits at most timeoutMs (-1 without limit) until what was handed over has been written
    // out; false when the time ran out first or the stream failed.
    virtual bool waitWritten(int timeoutMs) = 0;
};
