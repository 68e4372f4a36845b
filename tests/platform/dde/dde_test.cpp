// The DDE conversation layer: execute and acknowledgement, refusal, time-out, the private
// rendezvous folder, bounded frames.
#include "platform/dde/Dde.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>

#include "TestEnv.h"

using namespace Platform::Dde;

namespace {

// A server on its own thread answering every execute with answer (after delayMs).
class TestServer {
public:
    // The service is offered before the thread starts, so a client may connect as soon as the
    // constructor returns.
    TestServer(bool answer, int delayMs = 0)
    {
        EXPECT_TRUE(server.offer("TestService", "control"));
        thread = std::thread([this, answer, delayMs] {
            server.serveOne(
                [&](const std::u16string& command) {
                    // The command is stored before the delay, so it can be checked even when the
                    // client has stopped waiting for the answer.
                    received = command;
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    return answer;
                },
                10000);
        });
    }
    // The thread uses this object's members, so it is joined before they go; destroying a
    // std::thread still joinable would end the process.
    ~TestServer() { wait(); }
    // Waits until the conversation has been served.
    void wait()
    {
        // The test waits and then the destructor waits again; the check makes the second call do
        // nothing.
        if (thread.joinable())
            thread.join();
    }

    Server server;
    std::thread thread;
    // Written on the server's thread without a lock, so read it only after wait(), whose join
    // makes the value visible.
    std::u16string received;
};

TEST(DdeConversation, ExecuteIsAcknowledgedRefusedOrTimesOut)
{
    // In the late case the handler sleeps 1500 ms while the client waits 200, so execute fails
    // with the time-out although the handler would answer true.
    const struct {
        const char* name;
        bool answer;
        int delayMs;
        int timeoutMs;
        bool processed;
        unsigned error;
    } cases[] = {{"processed", true, 0, 5000, true, NoError},
                 {"refused", false, 0, 5000, false, NotProcessed},
                 {"late", true, 1500, 200, false, ExecuteAckTimeout}};
    for (const auto& c : cases) {
        TestServer server(c.answer, c.delayMs);
        Client client;
        ASSERT_TRUE(client.initialize());
        auto conversation = client.connect("TestService", "control");
        ASSERT_NE(conversation, nullptr) << c.name;
        const std::u16string command = u"[FilePrintSilent(\"/tmp/\u00e9.pdf\")][AppExit()]";
        EXPECT_EQ(conversation->execute(command, c.timeoutMs), c.processed) << c.name;
        EXPECT_EQ(conversation->lastError(), c.error) << c.name;
        conversation->disconnect();
        server.wait();
        EXPECT_EQ(server.received, command) << c.name;
    }
    // Nobody offers it now.
    Client client;
    ASSERT_TRUE(client.initialize());
    EXPECT_EQ(client.connect("TestService", "control"), nullptr);
    EXPECT_EQ(client.lastError(), NoConversation);
    // The slash matters because the service name becomes part of a file name in the rendezvous
    // folder.
    EXPECT_EQ(client.connect("Bad/Name", "control"), nullptr);
}

TEST(DdeConversation, AnOversizedFrameEndsTheConversationUnread)
{
    Server server;
    ASSERT_TRUE(server.offer("Bounded", "control"));
    std::atomic<int> handled{0};
    std::thread serving([&] { server.serveOne([&](const std::u16string&) { return ++handled > 0; }, 10000); });

    // The socket file is named service@topic. Connecting to it directly goes round Client, which
    // leaves the test free to send a malformed frame.
    const std::string path = rendezvousFolder() + "/Bounded@control";
    const int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A length of 2 GiB, then a few bytes: the server must drop the connection, not allocate.
    const unsigned char header[] = {0x00, 0x00, 0x00, 0x80, 1, 'x', 0};
    // The length is sent lowest byte first: 00 00 00 80 is 0x80000000. MSG_NOSIGNAL turns a
    // connection already closed into a failed send instead of a signal that would end the test.
    ASSERT_EQ(::send(raw, header, sizeof(header), MSG_NOSIGNAL), ssize_t(sizeof(header)));
    // Joined while the raw socket is still open, so it is the server that ends the conversation
    // and not this side hanging up.
    serving.join();
    char byte = 0;
    // Either 0 or -1 will do, since closing a socket with bytes still unread may show at the other
    // end as a reset.
    EXPECT_LE(::recv(raw, &byte, 1, 0), 0);  // closed by the server
    ::close(raw);
    EXPECT_EQ(handled, 0);
}

TEST(DdeConversation, OnlyAPrivateFolderIsUsed)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString open = TestEnv::makeDir("open-runtime");
    // The folder is made beforehand under the name the layer uses, with mode 0755 set explicitly
    // so that the umask has no say. Others can read it, which is enough for it to be refused.
    QDir().mkpath(open + "/zentrel-dde");
    ::chmod(QFile::encodeName(open + "/zentrel-dde").constData(), 0755);
    qputenv("XDG_RUNTIME_DIR", open.toLocal8Bit());
    std::string why;
    EXPECT_EQ(rendezvousFolder(&why), "");
    EXPECT_NE(why.find("not a folder private"), std::string::npos) << why;
    Client client;
    EXPECT_FALSE(client.initialize());
    Server server;
    EXPECT_FALSE(server.offer("Service", "control"));

    // With no runtime folder named at all, the client must fail too and not fall back to another
    // place.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(client.initialize());
    qputenv("XDG_RUNTIME_DIR", runtime);

    // Created private when missing.
    const QString fresh = rendezvousFolder().c_str();
    ASSERT_FALSE(fresh.isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &info), 0);
    // The mask drops the file type and keeps the permission bits, which must be the owner's alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
