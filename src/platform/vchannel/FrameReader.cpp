/*
 * Cuts length-prefixed messages out of a byte stream through one buffer, where begin to end is
 * what was read but not yet handed out. The caller takes messages with next() until it returns
 * false, then calls fill() for more bytes. next() leaves in `needed` the space an unfinished
 * message takes, and fill() grows the buffer to that.
 */
#include "platform/vchannel/FrameReader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/vchannel/HostSocket.h"

namespace Platform {
namespace VChannel {

namespace {

std::uint32_t lengthAt(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace

FrameReader::FrameReader(std::size_t block) : block(std::max<std::size_t>(block, FrameHeaderSize)) {}

long FrameReader::fill(int fd)
{
    // This move overwrites messages handed out earlier, which is why their pointers end with
    // fill().
    if (begin > 0) {
        std::memmove(storage.data(), storage.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    // end + 1 leaves room for at least one byte: with a full buffer recv() would be asked for 0
    // bytes, and its 0 would read as the end of the stream.
    const std::size_t wanted = std::max({block, needed, end + 1});
    if (storage.size() < wanted)
        storage.resize(wanted);
    for (;;) {
        const ssize_t n = ::recv(fd, storage.data() + end, storage.size() - end, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            end += static_cast<std::size_t>(n);
        return static_cast<long>(n);
    }
}

bool FrameReader::next(std::size_t limit, const std::uint8_t** data, std::uint32_t* size)
{
    if (skip > 0) {
        const std::size_t passed = static_cast<std::size_t>(std::min<std::uint64_t>(skip, end - begin));
        begin += passed;
        skip -= passed;
        if (skip > 0)
            return false;
    }
    needed = FrameHeaderSize;
    if (end - begin < FrameHeaderSize)
        return false;
    const std::uint8_t* at = storage.data() + begin;
    const std::uint32_t length = lengthAt(at);
    // With a length of 10 and a limit of 4, take is 4, needed is 8 and skip becomes 6.
    const std::size_t take = std::min<std::size_t>(length, limit);
    needed = FrameHeaderSize + take;
    if (end - begin < needed)
        return false;
    *data = at + FrameHeaderSize;
    *size = static_cast<std::uint32_t>(take);
    begin += needed;
    skip = length - take;
    needed = 0;
    return true;
}

bool FrameReader::ready(std::size_t limit) const
{
    // Follows next()'s steps without moving anything; bytes still to be skipped do not count as a
    // message.
    if (skip >= end - begin)
        return false;
    const std::size_t at = begin + static_cast<std::size_t>(skip);
    if (end - at < FrameHeaderSize)
        return false;
    const std::uint32_t length = lengthAt(storage.data() + at);
    return end - at - FrameHeaderSize >= std::min<std::size_t>(length, limit);
}

void FrameReader::clear()
{
    begin = end = 0;
    skip = 0;
    needed = 0;
}

}  // namespace VChannel
}  // namespace Platform
