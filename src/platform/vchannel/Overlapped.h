#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Overlapped reads and writes on a channel's file, in the shape of the system calls the channel
// transports are written in: an operation that cannot complete at once answers IoPending and
// completes while its thread waits on the operation's event; the outcome is then fetched. The
// waits poll the file's descriptor and the event's own descriptor together, so that another
// thread setting the event ends a wait at once.
//
// A read still hands out one PDU, but the file takes everything the socket holds in one system
// call and keeps the PDUs for the reads that follow; a write hands all its PDUs to the socket in
// one call, as far as the socket takes them. A large write is hundreds of PDUs, and a system
// call (or a kernel buffer) per PDU would cost more than the bytes.
namespace Platform {
namespace VChannel {

// A channel's file as the bridge hands it out: a descriptor (4 bytes, the size the query's
// answer is checked against).
using FileHandle = std::int32_t;
constexpr FileHandle InvalidFileHandle = -1;

constexpr std::uint32_t Infinite = 0xFFFFFFFF;
// Results of Event::wait.
constexpr std::uint32_t WaitObject0 = 0;
constexpr std::uint32_t WaitTimeout = 258;
constexpr std::uint32_t WaitFailed = 0xFFFFFFFF;

struct Overlapped;

// An auto-reset event, not signalled when created. Move-only.
class Event {
public:
    Event() = default;
    // A new event; invalid() when the system has none to give.
    static Event create();
    ~Event();
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool valid() const { return fd >= 0; }
    // Any thread.
    void set() const;
    void reset() const;
    // Waits at most timeoutMs (Infinite: without limit) until the event is set or the operation
    // pending on it completes: WaitObject0, WaitTimeout, or WaitFailed (lastError()). A set
    // event is reset by the wait that sees it.
    std::uint32_t wait(std::uint32_t timeoutMs);

private:
    friend class ChannelFile;
    // Takes the event's count from its descriptor.
    void drain() const;

    int fd = -1;
    Overlapped* pending = nullptr;
    // Whether set() may have left a count to take: reset() costs no system call otherwise (the
    // transports reset their events before every read).
    std::unique_ptr<std::atomic<bool>> signalled;
};

class FrameReader;

// One overlapped operation: the caller names the event; the rest is kept by the calls.
struct Overlapped {
    Event* event = nullptr;

    int fd = -1;
    bool writing = false;
    std::uint8_t* readInto = nullptr;
    // What a write carries: `writeHead` (may be empty) and then the bytes at `writeFrom`,
    // `size` bytes together.
    const std::uint8_t* writeHead = nullptr;
    std::uint32_t writeHeadSize = 0;
    const std::uint8_t* writeFrom = nullptr;
    std::uint32_t size = 0;
    std::uint32_t done = 0;
    // What a write has put on the socket so far, PDU lengths and headers included.
    std::uint64_t sent = 0;
    bool complete = true;
    std::uint32_t error = 0;
    // The file's PDUs taken ahead of the reads.
    FrameReader* ahead = nullptr;
};

// A channel's file, owned. Move-only. One thread reads and one writes at a time.
class ChannelFile {
public:
    ChannelFile();
    ~ChannelFile();
    ChannelFile(ChannelFile&& other) noexcept;
    ChannelFile& operator=(ChannelFile&& other) noexcept;
    ChannelFile(const ChannelFile&) = delete;
    ChannelFile& operator=(const ChannelFile&) = delete;

    // A file of this process of its own for `source` (same access); closeSource closes the
    // source. False with lastError() when the source is no open file.
    static bool duplicate(FileHandle source, ChannelFile& target, bool closeSource);

    bool valid() const { return fd >= 0; }
    void close();

    // One PDU (up to `size` bytes; a longer one is cut there). True when it was there at once;
    // false with lastError() IoPending when it completes later, or another error.
    bool read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead, Overlapped& overlapped);
    // The whole write, split into PDUs. True when all of it went at once; false with IoPending
    // when the rest goes while the event is waited on, or another error. The data must stay
    // until the operation completes.
    // `streamSent`: where a tryWrite() of the same bytes stopped, to go on from there.
    bool write(const void* data, std::uint32_t size, std::uint32_t* bytesWritten, Overlapped& overlapped,
               std::uint64_t streamSent = 0);
    // One write of `head` and `data` together as far as the socket takes it now, without
    // waiting (another thread's write must not be under way). True when all of it went; else
    // false with *streamSent how far it got and lastError() IoPending when the socket is full,
    // or another error.
    bool tryWrite(const void* head, std::uint32_t headSize, const void* data, std::uint32_t size,
                  std::uint64_t* streamSent);
    // Whether the next read of `size` bytes completes at once from what an earlier read already
    // took from the socket, without a system call.
    bool readBuffered(std::uint32_t size) const;
    // The outcome of the operation: wait true waits for it; wait false answers IoIncomplete
    // while it is not done.
    bool overlappedResult(Overlapped& overlapped, std::uint32_t* bytes, bool wait);

private:
    int fd = -1;
    // Owned here, pointed at by pending reads: it stays put when the file is moved.
    std::unique_ptr<FrameReader> ahead;
};

}  // namespace VChannel
}  // namespace Platform
