// Messages cut from a stream carriage: a sequence of frames written in two pieces split at every
// byte position and read through a small block, so that frames straddle reads, the buffer is
// compacted and grows, and a frame longer than the limit is handed out cut while its rest is
// passed over across reads. A frame torn by the end of the stream is never handed out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/vchannel/FrameReader.h"

namespace VC = Platform::VChannel;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint32_t length, std::uint8_t fill)
{
    Bytes out = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    out.insert(out.end(), length, fill);
    return out;
}

struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~Pair()
    {
        ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    void write(const std::uint8_t* data, std::size_t size)
    {
        ASSERT_EQ(::write(fds[1], data, size), static_cast<ssize_t>(size));
    }
    void endWriting()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// What the reader hands out with `limit` until the socket holds nothing more: one line per
// message (its size and first byte).
std::string takeAll(VC::FrameReader& reader, int fd, std::size_t limit)
{
    std::string out;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        while (reader.next(limit, &data, &size))
            out += std::to_string(size) + ":" + (size > 0 ? std::to_string(data[0]) : "-") + " ";
        if (reader.fill(fd) <= 0)
            return out;
    }
}

}  // namespace

TEST(FrameReader, CutsFramesWhereverTheStreamWasSplit)
{
    const std::size_t limit = 1608;
    Bytes stream;
    for (const Bytes& piece : {frame(12, 1), frame(0, 0), frame(1608, 2), frame(5000, 3), frame(4, 4), frame(1609, 5)})
        stream.insert(stream.end(), piece.begin(), piece.end());
    const std::string expected = "12:1 0:- 1608:2 1608:3 4:4 1608:5 ";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Pair pair;
        VC::FrameReader reader(64);
        std::string got;
        pair.write(stream.data(), cut);
        got += takeAll(reader, pair.fds[0], limit);
        pair.write(stream.data() + cut, stream.size() - cut);
        got += takeAll(reader, pair.fds[0], limit);
        ASSERT_EQ(got, expected);
        EXPECT_FALSE(reader.partial());
        EXPECT_FALSE(reader.ready(limit));
    }
}

TEST(FrameReader, AFrameTornByTheEndIsNeverHandedOut)
{
    Pair pair;
    VC::FrameReader reader(256);
    const Bytes whole = frame(10, 7);
    const Bytes torn = frame(100, 8);
    pair.write(whole.data(), whole.size());
    pair.write(torn.data(), 50);
    pair.endWriting();
    EXPECT_EQ(takeAll(reader, pair.fds[0], 1608), "10:7 ");
    EXPECT_TRUE(reader.partial());
    EXPECT_EQ(reader.fill(pair.fds[0]), 0) << "the end of the stream";
    reader.clear();
    EXPECT_FALSE(reader.partial());
}
