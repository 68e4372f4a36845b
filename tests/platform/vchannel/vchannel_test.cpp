// The session host's channel calls over the stand-in host's SOCK_SEQPACKET sockets: messages keep
// their bounds both ways, reads time out with 258 and end with 6 when the handle is closed from
// another thread or the host goes, and only a private folder of this user is taken.
#include "platform/vchannel/VChannel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "platform/vchannel/ChannelServer.h"

namespace VC = Platform::VChannel;

namespace {

// Looks the six entry points up by name and casts each to its function type, so the tests call
// them as a program that found them by name would. It holds plain pointers and keeps no hold on
// the library; the test declares the library before it.
struct Entries {
    explicit Entries(const VC::HostLibrary& library)
        : open(reinterpret_cast<VC::VirtualChannelOpenFn>(library.lookup("WFVirtualChannelOpen"))),
          close(reinterpret_cast<VC::VirtualChannelCloseFn>(library.lookup("WFVirtualChannelClose"))),
          read(reinterpret_cast<VC::VirtualChannelReadFn>(library.lookup("WFVirtualChannelRead"))),
          write(reinterpret_cast<VC::VirtualChannelWriteFn>(library.lookup("WFVirtualChannelWrite"))),
          query(reinterpret_cast<VC::QuerySessionInformationFn>(library.lookup("WFQuerySessionInformationA"))),
          freeMemory(reinterpret_cast<VC::FreeMemoryFn>(library.lookup("WFFreeMemory")))
    {
    }
    VC::VirtualChannelOpenFn open;
    VC::VirtualChannelCloseFn close;
    VC::VirtualChannelReadFn read;
    VC::VirtualChannelWriteFn write;
    VC::QuerySessionInformationFn query;
    VC::FreeMemoryFn freeMemory;
};

// The mode is set with chmod after mkpath because the umask shapes what mkpath creates and an
// existing folder keeps its old mode. With 0700 only this user may enter; the second test passes
// 0755 to be refused.
QString hostFolder(mode_t mode = 0700)
{
    const QString folder = TestEnv::root() + "/host";
    QDir().mkpath(folder);
    ::chmod(folder.toUtf8().constData(), mode);
    // This setting is process-wide and outlasts the call, so a test that wants no host folder has
    // to unset it.
    qputenv(VC::HostFolderVariable, folder.toUtf8());
    return folder;
}

// Waits for the next program to connect (the end of an earlier one is passed over).
bool accepted(VC::ChannelServer& server)
{
    std::vector<std::uint8_t> message;
    // Twenty waits of 100 ms give up after about two seconds of silence. A Disconnected event uses
    // up a turn as well, and a Message fails at once.
    for (int i = 0; i < 20; ++i) {
        const VC::ChannelServer::Event event = server.wait(message, 100);
        if (event == VC::ChannelServer::Event::Connected)
            return true;
        if (event != VC::ChannelServer::Event::Disconnected && event != VC::ChannelServer::Event::TimedOut)
            return false;
    }
    return false;
}

}  // namespace

TEST(VChannel, MessagesKeepTheirBoundsAndReadsEndAsTheRulesSay)
{
    const QString folder = hostFolder();
    // Has to be there before the session query, which is expected to give this 5 back as a
    // four-byte number without the line feed.
    TestEnv::writeFile(folder + "/session-id", "5\n");
    VC::ChannelServer server;
    ASSERT_TRUE(server.listen(folder.toStdString(), "CTXFTH"));
    struct stat info {};
    ASSERT_EQ(::stat(server.path().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: only the owner may read or write
    // the socket.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto library = VC::HostLibrary::load();
    ASSERT_TRUE(library);
    Entries wf(*library);
    char* session = nullptr;
    std::uint32_t bytes = 0;
    ASSERT_TRUE(wf.query(nullptr, VC::CurrentSession, VC::SessionIdClass, &session, &bytes));
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(session), 5u);
    // The query allocated this buffer, so it goes back through the library's own entry point.
    wf.freeMemory(session);

    EXPECT_EQ(wf.open(nullptr, VC::CurrentSession, "NOSUCH"), nullptr);
    EXPECT_EQ(wf.open(nullptr, VC::CurrentSession, "../x"), nullptr);
    VC::ChannelHandle channel = wf.open(nullptr, VC::CurrentSession, "CTXFTH");
    ASSERT_NE(channel, nullptr);
    // Takes the Connected event out of the way; left there, the first wait below would return it
    // instead of Message.
    ASSERT_TRUE(accepted(server));

    // Two writes are two messages; a read takes one.
    std::uint32_t written = 0;
    ASSERT_TRUE(wf.write(channel, "first", 5, &written));
    ASSERT_TRUE(wf.write(channel, "second!", 7, &written));
    std::vector<std::uint8_t> message;
    ASSERT_EQ(server.wait(message, 2000), VC::ChannelServer::Event::Message);
    EXPECT_EQ(std::string(message.begin(), message.end()), "first");
    ASSERT_EQ(server.wait(message, 2000), VC::ChannelServer::Event::Message);
    EXPECT_EQ(std::string(message.begin(), message.end()), "second!");
    EXPECT_FALSE(wf.write(channel, "", 0, &written));
    EXPECT_EQ(VC::lastError(), VC::InvalidParameter);

    // 70000 bytes is more than a 16-bit length can count (65535), yet one read must return them
    // all; "tail" then shows that nothing of the block was left over.
    const std::string block(70000, 'b');
    ASSERT_TRUE(server.send(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    ASSERT_TRUE(server.send(reinterpret_cast<const std::uint8_t*>("tail"), 4));
    std::vector<char> buffer(VC::MaxMessage);
    std::uint32_t got = 0;
    ASSERT_TRUE(wf.read(channel, 1000, buffer.data(), VC::MaxMessage, &got));
    EXPECT_EQ(got, block.size());
    ASSERT_TRUE(wf.read(channel, 1000, buffer.data(), VC::MaxMessage, &got));
    EXPECT_EQ(std::string(buffer.data(), got), "tail");

    // Nothing comes: 258 after the time.
    EXPECT_FALSE(wf.read(channel, 100, buffer.data(), VC::MaxMessage, &got));
    EXPECT_EQ(VC::lastError(), VC::TimedOut);

    // A read blocked on the handle ends with 6 when another thread closes it.
    std::uint32_t blockedError = 0;
    // The thread shares the buffer, which this thread leaves alone until the join. The error is
    // taken on the reading thread straight after the failed read, and stays 0 if the read
    // succeeds.
    std::thread reader([&] {
        std::uint32_t n = 0;
        if (!wf.read(channel, 10000, buffer.data(), VC::MaxMessage, &n))
            blockedError = VC::lastError();
    });
    // Gives the reader time to block inside the read, so that the close meets a waiting call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto closedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(wf.close(channel));
    reader.join();
    // Two seconds is far below the read's own 10000 ms, so passing means the close woke it, not
    // the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(2));
    EXPECT_EQ(blockedError, VC::InvalidHandle);
    // Even with no time to wait, a closed handle gives InvalidHandle and not TimedOut.
    EXPECT_FALSE(wf.read(channel, 0, buffer.data(), VC::MaxMessage, &got));
    EXPECT_EQ(VC::lastError(), VC::InvalidHandle);

    // The host ending the channel reads as 6 too, and a later open gets a new handle.
    VC::ChannelHandle again = wf.open(nullptr, VC::CurrentSession, "CTXFTH");
    ASSERT_NE(again, nullptr);
    // A differing value means a stale copy of the closed handle does not name the new channel.
    EXPECT_NE(again, channel);
    ASSERT_TRUE(accepted(server));
    server.dropConnection();
    EXPECT_FALSE(wf.read(again, 1000, buffer.data(), VC::MaxMessage, &got));
    EXPECT_EQ(VC::lastError(), VC::InvalidHandle);
    EXPECT_FALSE(wf.write(again, "x", 1, &written));
    EXPECT_EQ(VC::lastError(), VC::InvalidHandle);
    wf.close(again);
}

// A folder others may enter is no session host's; without the variable there is none at all.
TEST(VChannel, OnlyAPrivateHostFolderIsTaken)
{
    // 0755 lets others list and enter the folder but not write to it, and that is already enough
    // for a refusal on both sides.
    const QString folder = hostFolder(0755);
    std::string error;
    EXPECT_FALSE(VC::HostLibrary::load(&error));
    EXPECT_NE(error.find("no private folder"), std::string::npos) << error;
    VC::ChannelServer server;
    EXPECT_FALSE(server.listen(folder.toStdString(), "CTXFTH", &error));

    qunsetenv(VC::HostFolderVariable);
    EXPECT_FALSE(VC::HostLibrary::load(&error));

    const struct {
        const char* value;
        bool known;
        std::uint8_t protocol;
    } protocols[] = {{"", true, 0}, {"ICA", true, 1}, {"rdp", true, 2}, {"blast", true, 9}, {"telnet", false, 0}};
    for (const auto& c : protocols) {
        SCOPED_TRACE(c.value);
        qputenv("ZENTREL_SESSION_PROTOCOL", c.value);
        // No row expects 0xFF, so a call that reports success without storing a value is caught.
        std::uint8_t protocol = 0xFF;
        EXPECT_EQ(VC::clientProtocolType(&protocol), c.known);
        // For an unknown name only the result is checked; the 0 in that row is never compared.
        if (c.known) {
            EXPECT_EQ(protocol, c.protocol);
        }
    }
}
