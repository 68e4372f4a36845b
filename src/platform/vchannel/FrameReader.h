#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The receiving end of a stream carriage (Carriage::Stream, HostSocket.h): every message travels
// behind its 32-bit little-endian length. Whatever the socket holds is taken in one system call
// into one buffer and the messages are handed out from there, so that many small messages cost
// one read. A message longer than the caller's limit is handed out cut there and the rest of it
// is passed over as it comes, so a length field never makes the buffer grow past that limit.
namespace Platform {
namespace VChannel {

class FrameReader {
public:
    // `block`: what one read may take at most (it grows to hold one message of the largest limit
    // asked for).
    explicit FrameReader(std::size_t block);

    // Reads what the socket holds without waiting, behind what is buffered: the bytes read, 0 at
    // the end of the stream, -1 with errno (EAGAIN: nothing there).
    long fill(int fd);
    // The next whole message, at most `limit` bytes of it, without a copy: valid until the next
    // fill() or clear(). False while more must be read for it.
    bool next(std::size_t limit, const std::uint8_t** data, std::uint32_t* size);
    // Whether next(limit) would hand out a message now.
    bool ready(std::size_t limit) const;
    // Whether part of a message is buffered (at the end of the stream: a torn one).
    bool partial() const { return begin != end || skip != 0; }
    // Forgets everything buffered (the connection ended or was replaced).
    void clear();

private:
    std::vector<std::uint8_t> storage;
    std::size_t block;
    std::size_t begin = 0;
    std::size_t end = 0;
    // What remains of a message handed out cut, still to be passed over.
    std::uint64_t skip = 0;
    // The buffer space the message at `begin` needs whole.
    std::size_t needed = 0;
};

}  // namespace VChannel
}  // namespace Platform
