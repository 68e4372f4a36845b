#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Stream connections between two processes of the same user on this machine, and nothing
// else: Unix-domain stream sockets whose listening end lives in the user's private runtime
// folder ($XDG_RUNTIME_DIR) with owner-only permissions, and whose accepted peers are checked
// to run as the same user. There is no network form. Sockets are owned, move-only handles.
namespace Platform {
namespace LocalSocket {

// A signal with which one thread rouses another that waits for a connection to become
// readable (Connection::waitReadable). Signals given before the wait are not lost; drain()
// takes all given so far. Move-only owner of its descriptor.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(Wakeup&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Wakeup& operator=(Wakeup&& other) noexcept;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool isValid() const { return fd >= 0; }
    // Safe from any thread; never blocks.
    void signal() const;
    void drain() const;

private:
    friend class Connection;
    int fd = -1;
};

class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd(fd) {}
    ~Connection();
    Connection(Connection&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return fd >= 0; }

    // Writes every byte (retrying short writes); false once the connection failed.
    bool writeAll(const std::uint8_t* data, std::size_t size);
    // Writes what the connection takes now: without `wait` as many bytes as fit without
    // blocking (0 when none do), with it at least one byte. -1 once the connection failed.
    ssize_t writeSome(const std::uint8_t* data, std::size_t size, bool wait);
    // The same for two pieces written one after the other as one stream of bytes, in one call
    // (a packet's header in front of a payload that lives elsewhere); the count spans both.
    ssize_t writeSome(const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second,
                      std::size_t secondSize, bool wait);
    // What readSome without waiting gives when no bytes are there yet.
    static constexpr ssize_t NothingYet = -2;
    enum class Readiness { Readable, Woken, TimedOut, Failed };

    // Blocks until some bytes arrive: their count, 0 at the peer's orderly end, -1 on an error
    // or after shutdown(). Without `wait`: NothingYet instead of blocking.
    ssize_t readSome(std::uint8_t* buffer, std::size_t capacity, bool wait = true);
    // Waits at most timeoutMs (-1 without limit) until a read would not block (bytes, the
    // peer's end, an error or shutdown()), or `wakeup` is signalled; a signal is reported first
    // and left for the caller to drain.
    Readiness waitReadable(const Wakeup& wakeup, int timeoutMs) const;
    // Ends both directions; a thread blocked in readSome returns. Safe from any thread.
    void shutdown();

private:
    int fd = -1;
};

// Both ends of an anonymous connection inside this process (tests, benchmarks).
std::pair<Connection, Connection> connectedPair();

// The path of a socket named `name` in the runtime folder; empty (with `error` set) when
// $XDG_RUNTIME_DIR is unset, not a folder, not owned by this user or open to others.
std::string runtimePath(const std::string& name, std::string* error = nullptr);

// Connects to the listening socket at `path`; a closed Connection (with `error`) on failure.
Connection connectTo(const std::string& path, std::string* error = nullptr);

// A listening socket at a path in the runtime folder, readable and writable by the owner only.
// The socket file is removed when the listener is destroyed.
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens at `path` (a stale socket file there is replaced; any other file is not).
    bool listen(const std::string& path, std::string* error = nullptr);
    bool isListening() const { return fd >= 0; }
    const std::string& path() const { return socketPath; }

    // Waits at most timeoutMs (-1 without limit) for a peer of the same user. Peers of other
    // users are closed at once and reported in `error`; a closed Connection when none came.
    Connection accept(int timeoutMs, std::string* error = nullptr);

private:
    void close();

    int fd = -1;
    std::string socketPath;
};

}  // namespace LocalSocket
}  // namespace Platform
