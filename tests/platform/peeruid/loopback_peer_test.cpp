/*
 * Checks that the user at the far end of a loopback TCP connection is found from the accepted
 * socket. A listener takes connections from a forked child, which may first switch to another
 * user, or from the test process itself. Two lookups are asked about the child's connection and
 * must give the same uid, and a pipe keeps the child's socket open until both have answered.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/peeruid/LoopbackPeer.h"

namespace {

constexpr uid_t kNobody = 65534;

// A listening socket on an address of 127/8 with a port the kernel picks.
class Listener {
public:
    explicit Listener(const char* address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(m_fd, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << address;
        // Port 0 was bound, so the port to connect to is known only by asking the socket.
        socklen_t length = sizeof m_address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length);
    }
    ~Listener() { ::close(m_fd); }
    int accept() const { return ::accept(m_fd, nullptr, nullptr); }
    const sockaddr_in& address() const { return m_address; }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
};

// With `from`, the socket is bound to that source address before it connects. The caller closes
// the descriptor returned; -1 means the connection failed.
int connectTo(const sockaddr_in& address, const char* from = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects from a child process that runs as `uid`, accepts, and asks both ways; the child
// keeps its end open until the answer is in.
struct Answers {
    // Optional, so that root's uid 0 differs from no answer.
    std::optional<uid_t> netlink;
    std::optional<uid_t> procNet;
};

Answers askForChildAs(uid_t uid, const Listener& listener)
{
    int done[2];
    EXPECT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    // The child drops its copy of the write end; otherwise its read below would never see the pipe
    // close.
    if (child == 0) {
        ::close(done[1]);
        // The group goes first: once the uid is no longer root's, the process may not change its
        // group.
        if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        const int fd = connectTo(listener.address());
        // Nothing is ever written: the read returns at end of file, when the parent closes its
        // write end after both lookups.
        char byte;
        (void)!::read(done[0], &byte, 1);
        ::close(fd);
        ::_exit(fd < 0 ? 1 : 0);
    }
    ::close(done[0]);
    const int accepted = listener.accept();
    Answers answers{Platform::PeerUid::loopbackPeerUid(accepted),
                    Platform::PeerUid::loopbackPeerUidFromProcNet(accepted)};
    ::close(accepted);
    ::close(done[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child exits with 2 if it could not switch user and 1 if it could not connect.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return answers;
}

}  // namespace

TEST(LoopbackPeer, NamesTheOwnerOfTheConnectingSocketBothWays)
{
    Listener listener("127.0.0.1");
    const Answers own = askForChildAs(::geteuid(), listener);
    EXPECT_EQ(own.netlink, ::geteuid());
    EXPECT_EQ(own.procNet, ::geteuid());

    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's socket needs root to make";
    const Answers other = askForChildAs(kNobody, listener);
    EXPECT_EQ(other.netlink, kNobody);
    EXPECT_EQ(other.procNet, kNobody);
}

TEST(LoopbackPeer, AnyLoopbackSourceCountsAndNoSocketHasNoOwner)
{
    Listener listener("127.0.0.1");
    // Connecting before accepting works on one thread, as the kernel completes the connection into
    // the listen queue.
    const int client = connectTo(listener.address(), "127.0.0.2");
    ASSERT_GE(client, 0);
    const int accepted = listener.accept();
    EXPECT_TRUE(Platform::PeerUid::peerIsLoopback(accepted));
    EXPECT_EQ(Platform::PeerUid::loopbackPeerUid(accepted), ::geteuid());

    ::close(client);
    ::close(accepted);

    EXPECT_FALSE(Platform::PeerUid::loopbackPeerUid(-1));
    EXPECT_FALSE(Platform::PeerUid::peerIsLoopback(-1));
}
