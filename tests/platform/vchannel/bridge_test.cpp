// The desktop bridge's calls over the stand-in host's sockets: the session queries, the channel
// open and the file its query hands out, and overlapped reads and writes on that file: a PDU
// there at once, a read that completes while its event is waited on, a set event that ends a
// wait, a write split into PDUs that goes on as the host drains it, and the end of the channel.
#include "platform/vchannel/Bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "platform/vchannel/ChannelServer.h"
#include "platform/vchannel/Overlapped.h"

namespace VC = Platform::VChannel;

namespace {

std::uint32_t get32(const std::uint8_t* in)
{
    std::uint32_t value;
    std::memcpy(&value, in, 4);
    return value;
}

}  // namespace

TEST(Bridge, SessionQueriesAndTheChannelsFile)
{
    const QString folder = TestEnv::root() + "/vdp";
    QDir().mkpath(folder);
    ::chmod(folder.toUtf8().constData(), 0700);
    TestEnv::writeFile(folder + "/session-id", "6\n");
    qputenv(VC::BridgeFolderVariable, folder.toUtf8());
    const VC::BridgeEntries& vdp = VC::bridgeEntries();

    const struct {
        const char* protocol;
        bool answers;
        std::uint16_t type;
    } protocols[] = {{"", true, 0}, {"rdp", true, 2}, {"PCoIP", true, 8}, {"blast", true, 9}, {"telnet", false, 0}};
    for (const auto& c : protocols) {
        SCOPED_TRACE(c.protocol);
        qputenv("ZENTREL_SESSION_PROTOCOL", c.protocol);
        char* answer = nullptr;
        std::uint32_t bytes = 0;
        ASSERT_EQ(
            vdp.querySessionInformation(nullptr, VC::CurrentSession, VC::ClientProtocolTypeClass, &answer, &bytes),
            c.answers);
        if (!c.answers) {
            EXPECT_EQ(VC::lastError(), VC::InvalidParameter);
            continue;
        }
        ASSERT_EQ(bytes, 2u);
        EXPECT_EQ(static_cast<std::uint8_t>(answer[0]), c.type);
        vdp.freeMemory(answer);
    }
    char* session = nullptr;
    std::uint32_t bytes = 0;
    ASSERT_TRUE(vdp.querySessionInformation(nullptr, VC::CurrentSession, VC::SessionIdClass, &session, &bytes));
    EXPECT_EQ(get32(reinterpret_cast<std::uint8_t*>(session)), 6u);
    vdp.freeMemory(session);

    EXPECT_EQ(vdp.virtualChannelOpenEx(VC::CurrentSession, "ZENTREL", VC::StaticChannel), nullptr);
    EXPECT_EQ(VC::lastError(), VC::FileNotFound);
    VC::ChannelServer host(VC::Carriage::Stream);
    ASSERT_TRUE(host.listen(folder.toStdString(), "ZENTREL"));
    VC::ChannelHandle channel = vdp.virtualChannelOpenEx(VC::CurrentSession, "ZENTREL", VC::StaticChannel);
    ASSERT_NE(channel, nullptr);
    std::vector<std::uint8_t> message;
    ASSERT_EQ(host.wait(message, 2000), VC::ChannelServer::Event::Connected);

    void* answer = nullptr;
    ASSERT_TRUE(vdp.virtualChannelQuery(channel, VC::VirtualFileHandleClass, &answer, &bytes));
    ASSERT_EQ(bytes, sizeof(VC::FileHandle));
    VC::FileHandle source;
    std::memcpy(&source, answer, sizeof source);
    vdp.freeMemory(answer);
    VC::ChannelFile file;
    ASSERT_TRUE(VC::ChannelFile::duplicate(source, file, true));
    EXPECT_FALSE(VC::ChannelFile::duplicate(source, file, false)) << "the source was closed";
    ASSERT_TRUE(file.valid());

    VC::Event readEvent = VC::Event::create();
    VC::Event writeEvent = VC::Event::create();
    VC::Overlapped reading;
    reading.event = &readEvent;
    VC::Overlapped writing;
    writing.event = &writeEvent;
    std::vector<std::uint8_t> chunk(1608);
    std::uint32_t got = 0;

    // Nothing there: pending; the host's PDU completes it during the wait, cut at the buffer.
    ASSERT_FALSE(file.read(chunk.data(), 1608, &got, reading));
    ASSERT_EQ(VC::lastError(), VC::IoPending);
    EXPECT_FALSE(file.overlappedResult(reading, &got, false));
    EXPECT_EQ(VC::lastError(), VC::IoIncomplete);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<std::uint8_t> pdu(2000, 0x33);
        host.send(pdu.data(), pdu.size());
    });
    EXPECT_EQ(readEvent.wait(VC::Infinite), VC::WaitObject0);
    later.join();
    ASSERT_TRUE(file.overlappedResult(reading, &got, false));
    EXPECT_EQ(got, 1608u);

    // A PDU already there is read at once; a set event ends a wait with nothing to read.
    const std::uint8_t small[12] = {4, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 'd'};
    ASSERT_TRUE(host.send(small, sizeof small));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(file.read(chunk.data(), 1608, &got, reading));
    EXPECT_EQ(got, 12u);
    EXPECT_EQ(readEvent.wait(50), VC::WaitTimeout);
    ASSERT_FALSE(file.read(chunk.data(), 1608, &got, reading));
    readEvent.set();
    EXPECT_EQ(readEvent.wait(VC::Infinite), VC::WaitObject0);
    EXPECT_FALSE(file.overlappedResult(reading, &got, false));

    // PDUs already there are handed out one per read, in order, each as it came; a longer one is
    // cut at the buffer.
    const std::vector<std::vector<std::uint8_t>> queued = {{1, 0, 0, 0, 3, 0, 0, 0, 'x'},
                                                           std::vector<std::uint8_t>(1608, 0x55),
                                                           std::vector<std::uint8_t>(1700, 0x66),
                                                           {5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'},
                                                           {2, 0, 0, 0}};
    for (const auto& message : queued)
        ASSERT_TRUE(host.send(message.data(), message.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& message : queued) {
        ASSERT_TRUE(file.read(chunk.data(), 1608, &got, reading));
        ASSERT_EQ(got, std::min<std::size_t>(message.size(), 1608));
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + got, message.begin()));
    }
    EXPECT_FALSE(file.read(chunk.data(), 1608, &got, reading));
    EXPECT_EQ(VC::lastError(), VC::IoPending);
    readEvent.set();
    EXPECT_EQ(readEvent.wait(VC::Infinite), VC::WaitObject0);

    // A write larger than the socket takes goes on while its event is waited on and the host
    // drains it: PDUs of 1600 data bytes, the first and last flagged, the length in each.
    const std::vector<std::uint8_t> big(3 * 1024 * 1024 + 5, 0x44);
    std::uint32_t written = 0;
    ASSERT_FALSE(file.write(big.data(), static_cast<std::uint32_t>(big.size()), &written, writing));
    ASSERT_EQ(VC::lastError(), VC::IoPending);
    std::size_t pdus = 0;
    std::size_t data = 0;
    bool flagsRight = true;
    std::thread drain([&] {
        std::vector<std::uint8_t> pdu;
        while (data < big.size() && host.wait(pdu, 5000) == VC::ChannelServer::Event::Message) {
            const std::uint32_t flags = get32(pdu.data() + 4);
            const bool first = pdus == 0;
            const bool last = data + pdu.size() - 8 == big.size();
            flagsRight = flagsRight && get32(pdu.data()) == big.size() && pdu.size() <= 1608 &&
                         flags == ((first ? 1u : 0u) | (last ? 2u : 0u));
            ++pdus;
            data += pdu.size() - 8;
        }
    });
    while (!file.overlappedResult(writing, &written, false))
        ASSERT_NE(writeEvent.wait(10000), VC::WaitFailed);
    drain.join();
    EXPECT_EQ(written, big.size());
    EXPECT_EQ(data, big.size());
    EXPECT_EQ(pdus, (big.size() + 1599) / 1600);
    EXPECT_TRUE(flagsRight);

    // The channel closed: its file reads the end.
    EXPECT_TRUE(vdp.virtualChannelClose(channel));
    EXPECT_FALSE(vdp.virtualChannelClose(channel));
    EXPECT_FALSE(file.read(chunk.data(), 1608, &got, reading));
    EXPECT_EQ(VC::lastError(), VC::BrokenPipe);
}
