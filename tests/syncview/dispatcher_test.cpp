// Two dispatchers in one process, each on a root of its own, joined by a local socket pair:
// proxy windows on one side, recording windows on the other, requests and their replies.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "LogCapture.h"
#include "RecordingWindow.h"
#include "TestEnv.h"
#include "channels/LocalSocketTransport.h"
#include "channels/PayloadStreamer.h"
#include "platform/localsocket/LocalSocket.h"
#include "syncview/PayloadReader.h"
#include "syncview/ProxyWindow.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/SyncViewPacket.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Side A holds the proxies; side B the windows, whose packets are replayed on a thread of
// their own standing for B's GUI thread (A's caller blocks while it waits for a reply).
struct LinkedPair {
    // Members are destroyed in reverse order. Links and dispatchers are built on the roots, so the
    // roots stand first and go last.
    std::unique_ptr<VirtualChannel> rootA = VirtualChannel::createRoot();
    std::unique_ptr<VirtualChannel> rootB = VirtualChannel::createRoot();
    std::unique_ptr<LocalSocketTransport> linkA;
    std::unique_ptr<LocalSocketTransport> linkB;
    SyncViewDispatcher a{nullptr, rootA.get()};
    SyncViewDispatcher b{nullptr, rootB.get()};
    QThread guiB;
    QObject onGuiB;

    LinkedPair()
    {
        // Two ends of one connection: what A's link writes, B's link reads, and the other way
        // round.
        auto ends = Platform::LocalSocket::connectedPair();
        linkA = std::make_unique<LocalSocketTransport>(*rootA, std::move(ends.first));
        linkB = std::make_unique<LocalSocketTransport>(*rootB, std::move(ends.second));
        linkA->start();
        linkB->start();
        // This sets the dispatcher's own flag for its peer, apart from the state of the channel
        // below; a request is refused while either is down.
        a.setConnected(true);
        b.setConnected(true);
        a.start();
        b.start();
        // A slot connected with onGuiB as its context runs in the thread that object lives in, so
        // this move is what brings the replay onto guiB.
        onGuiB.moveToThread(&guiB);
        guiB.start();
    }
    ~LinkedPair()
    {
        // The dispatchers stop first, so that no new packets are handed to guiB while it ends. The
        // wait is needed because a QThread must not be destroyed while it still runs.
        a.stop();
        b.stop();
        guiB.quit();
        guiB.wait();
    }

    // Replays B's packets for `id` on `window` on B's window thread.
    void showOnB(std::uint32_t id, RecordingWindow& window)
    {
        // The window is held by reference, so a test has to see its packets replayed before the
        // window goes out of scope. Passing b lets the handler send replies back.
        auto replay = [this, &window](DataPacket packet) { handleSyncViewEvent(window, packet, b); };
        if (id == SYNCVIEW_MASTER)
            QObject::connect(&b, &SyncViewDispatcher::masterEvent, &onGuiB, replay);
        else if (id == SYNCVIEW_SLAVE)
            QObject::connect(&b, &SyncViewDispatcher::slaveEvent, &onGuiB, replay);
        else
            QObject::connect(&b, &SyncViewDispatcher::mainWindowEvent, &onGuiB, replay);
    }
};

// A geometry reply for request `remoteId`, as the far side would send it.
DataPacket geometryReply(std::uint32_t remoteId)
{
    // Sixteen zero bytes are room for four 32-bit numbers, the form of a geometry answer; its
    // users look only at the request number.
    DataPacket reply(SYNCVIEW_WND_WINDOW_GEOMETRY, std::vector<std::uint8_t>(16, 0));
    reply.uId = SYNCVIEW_RESPONSE;
    reply.uRemoteId = remoteId;
    return reply;
}

// The request number is left unset: sendSync() writes it into the caller's packet, where tests
// read it afterwards to build or check a reply.
DataPacket geometryRequest()
{
    PayloadStreamer out;
    out.stream() << false;
    DataPacket p(SYNCVIEW_WND_GET_WINDOW_GEOMETRY, out.payload());
    p.uId = SYNCVIEW_SLAVE;
    return p;
}

}  // namespace

TEST(SyncViewDispatcher, EveryProxyOperationArrivesWithItsArgumentsAndRepliesComeBack)
{
    LogCapture log;
    LinkedPair pair;
    RecordingWindow preview, display, toolbox;
    // Reports each window as present, so that the dispatcher has no reason to log a missing one.
    pair.b.setWindowLookup([](std::uint32_t) { return true; });
    pair.showOnB(SYNCVIEW_MASTER, preview);
    pair.showOnB(SYNCVIEW_SLAVE, display);
    pair.showOnB(SYNCVIEW_MAINWINDOW, toolbox);

    // Mixes string, int, double, bool and a nested list, because the recorded line names the type
    // of each value and so shows one that was converted on the way.
    const QVariantMap event{{"type", "signed"}, {"fields", QVariantList{"a", 2, 3.5}}, {"done", true}};
    // The values are picked to show losses: a non-ASCII letter, negative and fractional
    // coordinates, and 0.3f, which has no exact binary form. The last two operations wait for a
    // reply.
    const std::function<void(BrowserWindowApi&)> operations[] = {
        [](BrowserWindowApi& w) { w.api_loadUrl("https://example.test/\u00e4?q=1"); },
        [](BrowserWindowApi& w) { w.api_setSizeSync(false); },
        [](BrowserWindowApi& w) { w.api_move(-20, 35); },
        [](BrowserWindowApi& w) { w.api_setWindowState(0x41, 0x40); },
        [](BrowserWindowApi& w) {
            w.api_mouseEvent(2, {12.5, -3.25}, 1, 1, 0x04000000);
        },
        [](BrowserWindowApi& w) { w.api_simulatedMouseEvent(2, 100.125f, 0.3f, true); },
        [](BrowserWindowApi& w) {
            w.api_wheelEvent({5, 6}, -240, 0, 0x02000000, 2);
        },
        [](BrowserWindowApi& w) { w.api_keyEvent(6, 0x01000004, 0, "\r"); },
        [](BrowserWindowApi& w) {
            w.api_scroll({0, 480.5});
        },
        [](BrowserWindowApi& w) {
            w.api_drag({-7.5, 8});
        },
        [](BrowserWindowApi& w) {
            w.api_adaptSize({1024, 768});
        },
        [](BrowserWindowApi& w) { w.api_loadDefaultPage(); },
        [&](BrowserWindowApi& w) { w.api_notify(event); },
        [](BrowserWindowApi& w) { w.api_connectMouseSimulator(true); },
        [](BrowserWindowApi& w) { w.api_getWindowGeometry(); },
    };
    RecordingWindow direct;
    ProxyWindow proxy(pair.a, SYNCVIEW_SLAVE, "display");
    // Both windows get the operations in the same order, since the recorded lists are compared
    // line by line.
    for (const auto& operation : operations) {
        operation(direct);
        operation(proxy);
    }
    // The replies are the far window's answers.
    EXPECT_EQ(proxy.api_getWindowGeometry(), QRect(10, 20, 300, 900));
    EXPECT_TRUE(proxy.api_connectMouseSimulator(false));
    // Changing the far window's answer between two requests shows that the result comes from that
    // window and is not a fixed true.
    display.simulatorResult = false;
    EXPECT_FALSE(proxy.api_connectMouseSimulator(true));
    // Repeats on the direct window the three requests just made through the proxy, to keep the
    // lists equally long. No wait is needed before comparing: the proxy's last call returned with
    // a reply, and the packets before it were replayed earlier on the same thread.
    direct.api_getWindowGeometry();
    direct.api_connectMouseSimulator(false);
    direct.api_connectMouseSimulator(true);
    EXPECT_EQ(display.calls(), direct.calls());

    // The other two windows get only their own packets.
    ProxyWindow(pair.a, SYNCVIEW_MASTER, "preview").api_move(101, 0);
    ProxyWindow(pair.a, SYNCVIEW_MAINWINDOW, "MainWindow").api_move(104, 0);
    // A move has no reply to wait for, so the test polls until both windows have recorded
    // something.
    ASSERT_TRUE(TestEnv::waitFor([&] { return !preview.calls().empty() && !toolbox.calls().empty(); }));
    EXPECT_EQ(preview.calls(), std::vector<std::string>{"move(101, 0)"});
    EXPECT_EQ(toolbox.calls(), std::vector<std::string>{"move(104, 0)"});
    EXPECT_TRUE(log.lines("Varnook: SyncViewDispatcher").empty());
}

TEST(SyncViewDispatcher, RequestsAreRefusedWhileChannelOrPeerIsDown)
{
    LogCapture log;
    // A root without a transport: its connected state is whatever the test sets, and it starts as
    // down.
    auto root = VirtualChannel::createRoot();
    SyncViewDispatcher dispatcher(nullptr, root.get());
    ProxyWindow proxy(dispatcher, SYNCVIEW_SLAVE, "display");
    dispatcher.setConnected(true);
    // Channel down: the channel's text comes first, whatever the peer flag says.
    EXPECT_EQ(proxy.api_getWindowGeometry(), QRect(0, 0, 1, 1));
    // Now the other way round, channel up and peer down, so the second message names the
    // dispatcher. A refused request gives the proxy's fallback, a 1x1 rectangle or false.
    root->setConnected(true);
    dispatcher.setConnected(false);
    EXPECT_FALSE(proxy.api_connectMouseSimulator(true));
    EXPECT_EQ(log.lines("Varnook: SyncViewDispatcher::sendSync"),
              (std::vector<std::string>{
                  "Varnook: SyncViewDispatcher::sendSync called, but vc is disconnected. packet type = 34",
                  "Varnook: SyncViewDispatcher::sendSync called, but dispatcher is disconnected. packet type = 21"}));
}

TEST(SyncViewDispatcher, RemoteIdsCountFromOneAndNeverUseZero)
{
    // The wrap is checked on the function alone, as reaching it by sending would take over four
    // billion requests. 0xFFFFFFFF is followed by 1, skipping 0.
    EXPECT_EQ(SyncViewDispatcher::followingRemoteId(1), 2u);
    EXPECT_EQ(SyncViewDispatcher::followingRemoteId(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_EQ(SyncViewDispatcher::followingRemoteId(0xFFFFFFFFu), 1u);

    LinkedPair pair;
    std::mutex seenLock;
    std::vector<std::uint32_t> seen;
    // Answered on B's dispatcher thread itself, and with another type than asked for.
    QObject::connect(
        &pair.b, &SyncViewDispatcher::slaveEvent, &pair.b,
        [&](DataPacket request) {
            {
                // The vector is filled on B's dispatcher thread and read on the test's. The inner
                // block releases the lock before the reply goes out.
                std::lock_guard<std::mutex> guard(seenLock);
                seen.push_back(request.uRemoteId);
            }
            // The request number is right and only the type is wrong, so the fallback results
            // below come from the type check.
            DataPacket reply(SYNCVIEW_CMD_CAPS, std::vector<std::uint8_t>{});
            reply.uId = SYNCVIEW_RESPONSE;
            reply.uRemoteId = request.uRemoteId;
            pair.b.send(reply);
        },
        Qt::DirectConnection);
    ProxyWindow proxy(pair.a, SYNCVIEW_SLAVE, "display");
    // A reply of another type counts as none.
    EXPECT_EQ(proxy.api_getWindowGeometry(), QRect(0, 0, 1, 1));
    EXPECT_FALSE(proxy.api_connectMouseSimulator(true));
    std::lock_guard<std::mutex> guard(seenLock);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
}

// A request nobody answers ends after 300 periods of 10 ms and is forgotten: it is not listed
// again, and its late reply is dropped with a log line.
TEST(SyncViewDispatcher, SilentPeerTimesOutAndTheLateReplyIsDropped)
{
    LogCapture log;
    LinkedPair pair;
    ProxyWindow proxy(pair.a, SYNCVIEW_SLAVE, "display");
    const auto start = Clock::now();
    // Nothing is connected to B's slaveEvent, so the request arrives without anyone to answer it.
    EXPECT_EQ(proxy.api_getWindowGeometry(), QRect(0, 0, 1, 1));
    const long waited = msSince(start);
    // 300 periods of 10 ms make 3000 ms; the lower bound allows 100 ms of tolerance, the upper one
    // leaves room for a loaded machine.
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 10000);
    EXPECT_EQ(log.peek("Varnook: Timeout"),
              std::vector<std::string>{"Varnook: Timeout has elapsed for sendSync message of type: 34"});

    // Unlocking logs one line for each request still waiting, so the absence of such a line,
    // checked at the end, shows that the timed-out one was removed.
    pair.a.unlockAllResponses();
    // 1 is the number of the pair's first request, the one that has just timed out.
    pair.b.send(geometryReply(1));
    ASSERT_TRUE(TestEnv::waitFor([&] { return !log.peek("Varnook: Could not find").empty(); }));
    EXPECT_EQ(log.peek("Varnook: Could not find"),
              std::vector<std::string>{"Varnook: Could not find and unlock response: uRemoteId=1, type=35"});
    EXPECT_TRUE(log.lines("Varnook:  SyncViewDispatcher::unlockAllResponses").empty());
}

// A request whose answer is dropped on the way ends after the time its caller gives, as a silent
// peer's does, and is forgotten.
TEST(SyncViewDispatcher, ARequestWhoseAnswerIsDroppedEndsAfterItsTimeLimit)
{
    LogCapture log;
    LinkedPair pair;
    std::atomic<int> arrived{0};
    QObject::connect(
        &pair.b, &SyncViewDispatcher::slaveEvent, &pair.b, [&](DataPacket) { ++arrived; }, Qt::DirectConnection);
    DataPacket packet = geometryRequest();
    DataPacket reply;
    // The caller's own limit of 400 ms replaces the usual 3000 ms.
    EXPECT_FALSE(pair.a.sendSync(packet, reply, std::chrono::milliseconds(400)));
    // The request did reach B, so the failure is due to the missing answer and not to a lost
    // request.
    EXPECT_EQ(arrived, 1);
    EXPECT_EQ(log.peek("Varnook: Timeout"),
              std::vector<std::string>{"Varnook: Timeout has elapsed for sendSync message of type: 34"});
    pair.b.send(geometryReply(packet.uRemoteId));
    ASSERT_TRUE(TestEnv::waitFor([&] { return !log.peek("Varnook: Could not find and").empty(); }));
}

// Nothing larger than the other side takes ("maxPacketSize", whose receivers drop it, a relay
// connection with the whole link) is sent: a packet at the limit arrives, one byte more is
// refused at once, a request as well, and the link goes on.
TEST(SyncViewDispatcher, PacketsOverTheLimitAreRefusedAtOnce)
{
    LogCapture log;
    LinkedPair pair;
    std::atomic<int> arrived{0};
    std::atomic<std::size_t> arrivedSize{0};
    QObject::connect(
        &pair.b, &SyncViewDispatcher::slaveEvent, &pair.b,
        [&](DataPacket p) {
            // The size is stored before the counter goes up, so whoever sees arrived at 1 also
            // sees the right size.
            arrivedSize = p.payload.size();
            ++arrived;
        },
        Qt::DirectConnection);
    const std::size_t limit = LocalSocketTransport::configuredMaxPacketSize();
    // Guards the unsigned subtractions below, which would wrap around if the limit were smaller
    // than the header.
    ASSERT_GT(limit, DataPacket::Size);
    // fits() takes the payload size while the limit includes the header, so the largest payload is
    // the limit less DataPacket::Size.
    EXPECT_TRUE(pair.a.fits(limit - DataPacket::Size));
    EXPECT_FALSE(pair.a.fits(limit - DataPacket::Size + 1));

    DataPacket over(SYNCVIEW_WND_LOAD_URL, std::vector<std::uint8_t>(limit - DataPacket::Size + 1, 0x41));
    over.uId = SYNCVIEW_SLAVE;
    EXPECT_FALSE(pair.a.send(over));
    DataPacket reply;
    // With true the wait has no limit, so this call returns only because the packet is refused
    // before any waiting starts.
    EXPECT_FALSE(pair.a.sendSync(over, reply, true));
    EXPECT_EQ(log.peek("Varnook: SyncViewDispatcher::send()").size(), 2u);

    // Sent over the same link after the two refusals, so its arrival also shows that the link
    // survived them.
    DataPacket atLimit(SYNCVIEW_WND_LOAD_URL, std::vector<std::uint8_t>(limit - DataPacket::Size, 0x41));
    atLimit.uId = SYNCVIEW_SLAVE;
    EXPECT_TRUE(pair.a.send(atLimit));
    ASSERT_TRUE(TestEnv::waitFor([&] { return arrived == 1; }, 30000));
    EXPECT_EQ(arrivedSize, limit - DataPacket::Size);
    EXPECT_TRUE(log.peek("Varnook: SyncViewDispatcher::run(): packet of").empty());
}

TEST(SyncViewDispatcher, UnlockAllResponsesFromAnotherThreadReleasesEveryWaiter)
{
    LogCapture log;
    LinkedPair pair;
    std::atomic<int> arrived{0};
    QObject::connect(
        &pair.b, &SyncViewDispatcher::slaveEvent, &pair.b, [&](DataPacket) { ++arrived; }, Qt::DirectConnection);
    // Waiting without limit, so that only the unlock can end the waits.
    auto request = [&] {
        DataPacket packet = geometryRequest();
        DataPacket reply;
        return pair.a.sendSync(packet, reply, true);
    };
    auto first = std::async(std::launch::async, request);
    auto second = std::async(std::launch::async, request);
    // Both requests have to be out before the unlock. One that began to wait after it would never
    // be released, and its get() would hang.
    ASSERT_TRUE(TestEnv::waitFor([&] { return arrived == 2; }));
    // The join makes sure the unlock has finished before the results are read.
    std::thread([&] { pair.a.unlockAllResponses(); }).join();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    // The list runs by request number, so it is the same whichever thread got number 1.
    EXPECT_EQ(log.peek("Varnook:  SyncViewDispatcher::unlockAllResponses"),
              (std::vector<std::string>{
                  "Varnook:  SyncViewDispatcher::unlockAllResponses(): Unlocking response with remote_id: 1",
                  "Varnook:  SyncViewDispatcher::unlockAllResponses(): Unlocking response with remote_id: 2"}));
    EXPECT_EQ(log.peek("Varnook: SyncViewDispatcher::getResponse").size(), 2u);

    // Both are forgotten: a second unlock lists nothing, a late reply is dropped.
    pair.a.unlockAllResponses();
    pair.b.send(geometryReply(2));
    ASSERT_TRUE(TestEnv::waitFor([&] { return !log.peek("Varnook: Could not find and").empty(); }));
    // Still the two lines of the first unlock; the second added none.
    EXPECT_EQ(log.lines("Varnook:  SyncViewDispatcher::unlockAllResponses").size(), 2u);
}

TEST(SyncViewDispatcher, PacketsForUnknownIdsAndMissingWindows)
{
    LogCapture log;
    LinkedPair pair;
    // Only the main window is reported as missing.
    pair.b.setWindowLookup([](std::uint32_t id) { return id != SYNCVIEW_MAINWINDOW; });
    std::atomic<int> toolboxPackets{0};
    QObject::connect(
        &pair.b, &SyncViewDispatcher::mainWindowEvent, &pair.b, [&](DataPacket) { ++toolboxPackets; },
        Qt::DirectConnection);
    DataPacket unknown(SYNCVIEW_WND_LOAD_URL, std::string("abc"));
    // 106 belongs to none of the windows. The three bytes of "abc" are the uLen of 3 in the
    // expected line.
    unknown.uId = 106;
    pair.a.send(unknown);
    ProxyWindow(pair.a, SYNCVIEW_MAINWINDOW, "MainWindow").api_loadDefaultPage();
    // The signal is emitted even though the lookup found no window, which gives the test something
    // to wait for. This packet was sent second, so the unknown one has been handled by then.
    ASSERT_TRUE(TestEnv::waitFor([&] { return toolboxPackets == 1; }));
    EXPECT_EQ(log.lines("Varnook: SyncViewDispatcher::run()"),
              (std::vector<std::string>{
                  "Varnook: SyncViewDispatcher::run(): Unknown packet id: 106, uType: 9, uLen: 3",
                  "Varnook: SyncViewDispatcher::run(): DataPacket will not be delivered to MainWindow as it does not "
                  "exist!"}));
}

// Requests from several threads at once, each answered with its own number: every requester
// gets its own reply (run under ThreadSanitizer too).
TEST(SyncViewDispatcher, ConcurrentRequestsEachGetTheirOwnReply)
{
    LinkedPair pair;
    QObject::connect(
        &pair.b, &SyncViewDispatcher::slaveEvent, &pair.b,
        [&](DataPacket request) {
            PayloadStreamer out;
            // The request number is also sent as the x coordinate: request 7 is answered with 7,
            // 0, 1, 1. A reply handed to the wrong requester then shows in its content as well as
            // in its header.
            out.stream() << qint32(request.uRemoteId) << qint32(0) << qint32(1) << qint32(1);
            DataPacket reply(SYNCVIEW_WND_WINDOW_GEOMETRY, out.payload());
            reply.uId = SYNCVIEW_RESPONSE;
            reply.uRemoteId = request.uRemoteId;
            pair.b.send(reply);
        },
        Qt::DirectConnection);
    constexpr int Threads = 6;
    constexpr int RequestsEach = 40;
    std::atomic<int> matched{0};
    std::vector<std::thread> requesters;
    for (int t = 0; t < Threads; ++t) {
        requesters.emplace_back([&] {
            for (int i = 0; i < RequestsEach; ++i) {
                DataPacket packet = geometryRequest();
                DataPacket reply;
                // A failed request is skipped without counting, so the total stays below 240 and
                // the final check reports it.
                if (!pair.a.sendSync(packet, reply, false))
                    continue;
                PayloadStreamer in(reply);
                PayloadReader fields(in.stream());
                if (reply.uRemoteId == packet.uRemoteId && fields.readInt32() == qint32(packet.uRemoteId))
                    ++matched;
            }
        });
    }
    // The threads use pair and matched by reference, so they have to end before the total is read
    // and the pair is destroyed.
    for (auto& t : requesters)
        t.join();
    EXPECT_EQ(matched, Threads * RequestsEach);
}
