// Sync-view payloads: the bytes a proxy window puts on the wire, how a received window packet
// is replayed on a local window, and what becomes of payloads that are short or lie about
// their lengths.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "LogCapture.h"
#include "RecordingWindow.h"
#include "SyncViewTestSupport.h"
#include "TestEnv.h"
#include "channels/PayloadStreamer.h"
#include "syncview/PayloadReader.h"
#include "syncview/ProxyWindow.h"
#include "syncview/SyncViewDispatcher.h"
#include "syncview/SyncViewEventHandler.h"
#include "syncview/SyncViewPacket.h"

using SyncViewTest::hex;
using SyncViewTest::sentPacket;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A dispatcher on a root of its own that no transport drains: what it sends stays queued.
struct Side {
    // Declared before the dispatcher, which is given a pointer to it: members are built in this
    // order and destroyed in reverse, so the root exists for the dispatcher's whole life.
    std::unique_ptr<VirtualChannel> root = VirtualChannel::createRoot();
    SyncViewDispatcher dispatcher{nullptr, root.get()};
};

// Builds a packet in the form the handler takes, addressed to the display window. The remote id
// matters just for requests, whose reply carries it back; for plain events it stays 0.
DataPacket windowPacket(std::uint16_t type, const Bytes& payload, std::uint32_t remoteId = 0)
{
    DataPacket p(type, payload);
    p.uId = SYNCVIEW_SLAVE;
    p.uRemoteId = remoteId;
    return p;
}

// Encodes fields through the same PayloadStreamer class the reader tests use, for payloads that
// are written by hand here instead of being sent by a proxy.
Bytes streamed(const std::function<void(QDataStream&)>& write)
{
    PayloadStreamer out;
    write(out.stream());
    return out.payload();
}

// What the proxy for the display window sends for one operation.
DataPacket proxySent(const std::function<void(ProxyWindow&)>& operation)
{
    // A new side per call, so the packet taken below can be no leftover from an earlier operation.
    Side side;
    // A local object, so the operation must not be api_destroy(), which deletes the proxy itself.
    ProxyWindow proxy(side.dispatcher, SYNCVIEW_SLAVE, "display");
    operation(proxy);
    return sentPacket(*side.root);
}

// QByteArray::fromHex() skips characters that are not hex digits, so the callers can put spaces
// between fields: "00000006 00000041" gives eight bytes.
Bytes bytesOf(const char* hexText)
{
    const QByteArray raw = QByteArray::fromHex(hexText);
    return Bytes(raw.begin(), raw.end());
}

}  // namespace

// The expected bytes are written out as literals. A round trip through our own writer and reader
// would still pass if both changed in the same way; these comparisons would not.
TEST(SyncViewPayload, GoldenBytes)
{
    // The display proxy's default-page request as the transport gets it: channel 100's header,
    // the dispatcher's header for window 102, one payload byte.
    {
        Side side;
        ProxyWindow display(side.dispatcher, SYNCVIEW_SLAVE, "display");
        display.api_loadDefaultPage();
        // Both headers hold four little-endian 32-bit numbers. The outer one reads 100, 0, 24, 17:
        // the type and a length of 17, which is the 16 bytes of the inner header plus one of
        // payload. The inner one reads 102, 0, 24, 1, and the payload 01 follows.
        EXPECT_EQ(hex(SyncViewTest::wireBytes(*side.root)),
                  "64 00 00 00 00 00 00 00 18 00 00 00 11 00 00 00 "
                  "66 00 00 00 00 00 00 00 18 00 00 00 01 00 00 00 01");
    }
    // The geometry reply: id 105 with the request's number, four big-endian integers.
    {
        Side side;
        RecordingWindow window;
        // 77 is an arbitrary request number that differs from the default 0, so that finding it in
        // the reply shows it was copied from the request.
        handleSyncViewEvent(window, windowPacket(SYNCVIEW_WND_GET_WINDOW_GEOMETRY, {0}, 77), side.dispatcher);
        bool wrapped = false;
        const DataPacket reply = sentPacket(*side.root, &wrapped);
        EXPECT_TRUE(wrapped);
        EXPECT_EQ(reply.uId, SYNCVIEW_RESPONSE);
        EXPECT_EQ(reply.uRemoteId, 77u);
        EXPECT_EQ(reply.uType, SYNCVIEW_WND_WINDOW_GEOMETRY);
        // The numbers are x, y, width and height of the recording window: 0x0a is 10, 0x14 is 20,
        // 0x12c is 300 and 0x384 is 900. Unlike the headers, payload integers are big-endian.
        EXPECT_EQ(hex(reply.payload), "00 00 00 0a 00 00 00 14 00 00 01 2c 00 00 03 84");
    }
    // String lengths count bytes, not characters: "CAPS" with its zero gives 5, the seven
    // characters of "preview" give 14. The floats 0.5 and 0.25 are exact in binary, so widening
    // them to double leaves no rounding digits in the expected bytes.
    const struct {
        const char* what;
        Bytes payload;
        const char* expected;
    } cases[] = {
        {"character string with its zero", streamed([](QDataStream& s) { s << "CAPS"; }), "00 00 00 05 43 41 50 53 00"},
        {"QString as UTF-16 big-endian", streamed([](QDataStream& s) { s << QString("preview"); }),
         "00 00 00 0e 00 70 00 72 00 65 00 76 00 69 00 65 00 77"},
        {"simulated mouse event, floats as doubles",
         proxySent([](ProxyWindow& w) { w.api_simulatedMouseEvent(2, 0.5f, 0.25f, true); }).payload,
         "00 00 00 02 3f e0 00 00 00 00 00 00 3f d0 00 00 00 00 00 00 01"},
        {"window state", proxySent([](ProxyWindow& w) { w.api_setWindowState(0x41, 0x41); }).payload,
         "00 00 00 41 00 00 00 41"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(c.payload), c.expected) << c.what;
}

TEST(SyncViewPayload, ProxyLogsItsCreationAndWindowStateRequests)
{
    // Capturing starts before the proxies exist, because their constructors write the first three
    // of the expected lines.
    LogCapture log;
    Side side;
    ProxyWindow display(side.dispatcher, SYNCVIEW_SLAVE, "display");
    ProxyWindow toolbox(side.dispatcher, SYNCVIEW_MAINWINDOW, "MainWindow");
    ProxyWindow other(side.dispatcher, 107, "x");
    // The first argument selects the flags and the second gives their values. With 0x41, 0x41 both
    // selected flags are true; with 0x24, 0x20 below, the 0x20 flag (Normal) is true and the 0x04
    // flag (Synchronized) is false.
    toolbox.api_setWindowState(0x41, 0x41);
    other.api_setWindowState(0x24, 0x20);
    // The lines are compared as one ordered list, down to the trailing comma and space. Window 107
    // appears under its given name "x" when created, but as "other" in its state line.
    const auto lines = log.lines("Varnook: ProxyWindow");
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Varnook: ProxyWindow - display created, channelID: 102",
                  "Varnook: ProxyWindow - MainWindow created, channelID: 104",
                  "Varnook: ProxyWindow - x created, channelID: 107",
                  "Varnook: ProxyWindow::MainWindow::api_setWindowState()flags_set: Visible=true, Activated=true, ",
                  "Varnook: ProxyWindow::other::api_setWindowState()flags_set: Synchronized=false, Normal=true, ",
              }));
}

TEST(SyncViewPayload, FixedAnswersOfAProxy)
{
    Side side;
    // Created with new and given to no smart pointer, because api_destroy() at the end deletes the
    // object; an owner here would free it a second time.
    auto* proxy = new ProxyWindow(side.dispatcher, SYNCVIEW_MASTER, "preview");
    EXPECT_FALSE(proxy->api_isLocal());
    EXPECT_EQ(proxy->api_getZoomFactor(), 0.5);
    EXPECT_EQ(proxy->api_getGlobalPosition(), QPoint(-1, -1));
    EXPECT_EQ(proxy->api_getWindowState(), 0);
    EXPECT_EQ(proxy->api_getWinId(), 0);
    EXPECT_FALSE(proxy->api_isVisible());
    EXPECT_EQ(proxy->api_getWindowName(), "preview");
    EXPECT_TRUE(proxy->api_callAPI("f", "{}").isEmpty());
    EXPECT_TRUE(proxy->api_isSizeSync());
    // Changes the flag the proxy answers with locally and also queues a packet for the other side,
    // which is taken from the queue below after that of api_callAPI().
    proxy->api_setSizeSync(false);
    EXPECT_FALSE(proxy->api_isSizeSync());
    // Nothing is sent for the answers given here; the two sends are the call and the flag.
    EXPECT_EQ(sentPacket(*side.root).uType, SYNCVIEW_WND_CALL_API);
    // Packets leave the queue in the order they were sent, so these two checks must keep the order
    // of the calls above.
    EXPECT_EQ(sentPacket(*side.root).uType, SYNCVIEW_WND_SET_SIZE_SYNC);
    EXPECT_TRUE(SyncViewTest::wireBytes(*side.root).empty());
    proxy->api_destroy();  // deletes itself (leak and double-free checks in the sanitizer runs)
}

// Types that are not window operations are logged and call nothing; an empty or short payload
// still makes its call, with zero, false or empty for what is missing.
TEST(SyncViewPayload, DecoderTableShortPayloadsAndUnknownTypes)
{
    LogCapture log;
    Side side;
    RecordingWindow window;
    // A field that is cut short counts as missing as a whole: eight bytes for a scroll hold a
    // valid 1.0, yet the point is (0, 0) and not (1, 0). Whole fields before the gap keep their
    // values, as in move(7, 0). The call-API row has a complete payload, so there it is the type
    // that goes unhandled, not the data.
    const struct {
        std::uint16_t type;
        Bytes payload;
        const char* call;  // nullptr: no call
    } cases[] = {
        {SYNCVIEW_WND_LOAD_URL, {}, "loadUrl(null)"},
        {SYNCVIEW_WND_SET_SIZE_SYNC, {}, "setSizeSync(false)"},
        {SYNCVIEW_WND_MOVE, bytesOf("00000007"), "move(7, 0)"},
        {SYNCVIEW_WND_SET_WINDOW_STATE, {}, "setWindowState(0, 0)"},
        {SYNCVIEW_WND_NOTIFY, {}, "notify({})"},
        {SYNCVIEW_WND_SCROLL, bytesOf("3ff0000000000000"), "scroll((0, 0))"},
        {SYNCVIEW_WND_MOUSE_EVENT, bytesOf("00000005 3ff0000000000000"), "mouseEvent(5, (0, 0), 0, 0, 0)"},
        {SYNCVIEW_WND_WHEEL_EVENT, {}, "wheelEvent((0, 0), 0, 0, 0, 0)"},
        {SYNCVIEW_WND_ADAPT_SIZE, {}, "adaptSize(0x0)"},
        {SYNCVIEW_WND_SIMULATED_MOUSE_EVENT, bytesOf("00000001"), "simulatedMouseEvent(1, 0, 0, false)"},
        {SYNCVIEW_WND_KEY_EVENT, bytesOf("00000006 00000041 00000000"), "keyEvent(6, 65, 0, null)"},
        {SYNCVIEW_WND_DRAG, {}, "drag((0, 0))"},
        {SYNCVIEW_WND_LOAD_DEFAULT_PAGE, {}, "loadDefaultPage()"},
        {SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR, {}, "connectMouseSimulator(false)"},
        {SYNCVIEW_WND_GET_WINDOW_GEOMETRY, {}, "getWindowGeometry()"},
        {14, bytesOf("01"), nullptr},
        {SYNCVIEW_WND_CALL_API, streamed([](QDataStream& s) { s << QString("f") << QString("{}"); }), nullptr},
        {20, {}, nullptr},
        {SYNCVIEW_CMD_CAPS, {}, nullptr},
    };
    // All rows share one window and one log, and each row adds to exactly one of these lists.
    // Comparing the full lists afterwards therefore also catches a call from a row that should
    // only log, and the reverse.
    std::vector<std::string> expectedCalls;
    std::vector<std::string> expectedLog;
    for (const auto& c : cases) {
        handleSyncViewEvent(window, windowPacket(c.type, c.payload), side.dispatcher);
        if (c.call)
            expectedCalls.push_back(c.call);
        else
            expectedLog.push_back("Varnook: Event handler not implemented for this type of SYNCVIEW_ event: " +
                                  std::to_string(c.type));
    }
    EXPECT_EQ(window.calls(), expectedCalls);
    EXPECT_EQ(log.lines("Varnook: Event handler"), expectedLog);
    // The two requests are answered even from an empty payload.
    EXPECT_EQ(sentPacket(*side.root).uType, SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR_RESULT);
    // Second in the queue because the geometry row stands after the mouse simulator row in the
    // table; moving either row past the other would swap the two replies.
    const DataPacket geometry = sentPacket(*side.root);
    EXPECT_EQ(geometry.uType, SYNCVIEW_WND_WINDOW_GEOMETRY);
    // Four 32-bit integers.
    EXPECT_EQ(geometry.payload.size(), 16u);
}

TEST(SyncViewPayload, WheelEventPayloadIsLoggedAsHex)
{
    LogCapture log;
    Side side;
    RecordingWindow window;
    // The proxy's packet goes straight into the handler, so the call recorded below also shows
    // that both ends agree on the field order.
    handleSyncViewEvent(window, proxySent([](ProxyWindow& w) {
                            w.api_wheelEvent({1, 2}, 120, 0, 0, 2);
                        }),
                        side.dispatcher);
    EXPECT_EQ(window.calls(), std::vector<std::string>{"wheelEvent((1, 2), 120, 0, 0, 2)"});
    // The 32 bytes are two doubles and four integers: 3f f0 ... is 1.0, 40 00 ... is 2.0, then
    // come 0x78, which is 120, two zeros and 2. The prefix has to match the logged text letter for
    // letter.
    EXPECT_EQ(log.lines("Varnook: Recieved: "),
              std::vector<std::string>{"Varnook: Recieved: 3f f0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00 00 "
                                       "00 78 00 00 00 00 00 00 00 00 00 00 00 02"});
}

// Every payload a proxy can send, cut at every length, still gives exactly one call and reads
// nothing past its end (checked by the sanitizer build).
TEST(SyncViewPayload, TruncatedPayloadsGiveOneCallEach)
{
    // Holds a string, an integer, a double and a map inside a list, so that the cuts below also
    // fall inside nested values.
    QVariantMap event{{"type", "pen"}, {"points", QVariantList{1, 2.5, QVariantMap{{"k", "v"}}}}};
    const std::function<void(ProxyWindow&)> operations[] = {
        [](ProxyWindow& w) { w.api_loadUrl("https://example.test/page"); },
        [](ProxyWindow& w) {
            w.api_mouseEvent(2, {3.5, 4.5}, 1, 1, 0);
        },
        [](ProxyWindow& w) {
            w.api_wheelEvent({1, 2}, -120, 0, 0x04000000, 2);
        },
        [](ProxyWindow& w) { w.api_keyEvent(6, 0x41, 0, "A"); },
        [](ProxyWindow& w) { w.api_simulatedMouseEvent(0, 10.5f, 20.25f, true); },
        [&](ProxyWindow& w) { w.api_notify(event); },
    };
    Side side;
    for (const auto& operation : operations) {
        const DataPacket full = proxySent(operation);
        // Both ends are included: 0 is the empty payload and size() the uncut one. The simulated
        // mouse event has 4 + 8 + 8 + 1 = 21 bytes and so runs 22 times.
        for (std::size_t cut = 0; cut <= full.payload.size(); ++cut) {
            // New for each cut, so that the count below belongs to this cut alone.
            RecordingWindow window;
            DataPacket shortened = full;
            shortened.payload.resize(cut);
            handleSyncViewEvent(window, shortened, side.dispatcher);
            EXPECT_EQ(window.calls().size(), 1u) << "type " << full.uType << " cut at " << cut;
        }
    }
}

// Lengths and counts from the peer that promise more than the payload holds fail the read
// before anything is allocated for them, and so does nesting deeper than the reader allows;
// the fields that follow read as zero rather than as the wrong bytes.
TEST(SyncViewPayload, LyingLengthsFailTheReadAndLaterFieldsReadZero)
{
    // A map whose one value is a list holding a list ... 200 deep, the last one empty: well
    // formed, but deeper than any event object of a page.
    Bytes deepList = bytesOf("00000001 00000002 006b");
    // Each level is a variant: type 9 (a variant list), a null flag of 0 and an element count,
    // nine bytes in all. The count is 1 for the first 199 levels and 0 for the last, so no length
    // in it is false and depth alone can make the read fail.
    for (int i = 0; i < 200; ++i) {
        const Bytes level = bytesOf(i < 199 ? "00000009 00 00000001" : "00000009 00 00000000");
        deepList.insert(deepList.end(), level.begin(), level.end());
    }
    // Claims 0x7ffffff0 bytes of text, an even number, so it cannot be refused as an odd UTF-16
    // length. Just six bytes follow, the last four of which would read as the integer 5 if a later
    // read still reached them.
    const Bytes hugeString = bytesOf("7ffffff0 0041 00000005");
    // Fields read before the failure keep their values, as the key event's 6 and 65 show, but a
    // map that fails anywhere is delivered empty and not in part. The odd count of 3 has all its
    // three bytes present, so it is the parity that is refused there.
    const struct {
        const char* what;
        std::uint16_t type;
        Bytes payload;
        const char* call;
    } cases[] = {
        {"string length beyond the payload", SYNCVIEW_WND_LOAD_URL, hugeString, "loadUrl(null)"},
        {"odd UTF-16 byte count", SYNCVIEW_WND_LOAD_URL, bytesOf("00000003 004100"), "loadUrl(null)"},
        {"key text beyond the payload, then nothing read", SYNCVIEW_WND_KEY_EVENT,
         bytesOf("00000006 00000041 00000000 ffff0000 0041"), "keyEvent(6, 65, 0, null)"},
        {"map count beyond the payload", SYNCVIEW_WND_NOTIFY, bytesOf("ffffffff 00000002 0061"), "notify({})"},
        {"map value of an unknown type", SYNCVIEW_WND_NOTIFY, bytesOf("00000001 00000002 0061 00000040 00 01"),
         "notify({})"},
        {"byte array inside a map beyond the payload", SYNCVIEW_WND_NOTIFY,
         bytesOf("00000001 00000002 0061 0000000c 00 7fffffff 00"), "notify({})"},
        {"lists nested 200 deep", SYNCVIEW_WND_NOTIFY, deepList, "notify({})"},
    };
    Side side;
    for (const auto& c : cases) {
        RecordingWindow window;
        handleSyncViewEvent(window, windowPacket(c.type, c.payload), side.dispatcher);
        EXPECT_EQ(window.calls(), std::vector<std::string>{c.call}) << c.what;
    }
    // After a failed field nothing more is taken from the stream.
    PayloadStreamer streamer(hugeString);
    PayloadReader in(streamer.stream());
    EXPECT_TRUE(in.readString().isNull());
    EXPECT_FALSE(in.ok());
    // Neither the 5 at the end of hugeString nor the bytes right after its length may turn up
    // here: once a read has failed, later ones give zero.
    EXPECT_EQ(in.readInt32(), 0);
}

TEST(SyncViewPayload, ReaderTakesBackWhatTheStreamWrote)
{
    // The values sit at the edges of their types: a character outside ASCII, an empty string
    // beside a null value, and a number that needs more than 32 bits. The byte array is given its
    // length because the constructor would otherwise stop at the leading zero byte.
    const QVariantMap event{{"b", true},
                            {"i", 42},
                            {"d", 2.5},
                            {"s", QString("t\u00e9xt")},
                            {"empty", QString("")},
                            {"null", QVariant()},
                            {"list", QVariantList{1, "two", QVariantMap{{"x", 3.0}}}},
                            {"strings", QStringList{"a", "b"}},
                            {"bytes", QByteArray("\x00\x01", 2)},
                            {"big", qlonglong(1) << 40}};
    PayloadStreamer out;
    // These fields carry no type tags, so the reads below must follow this order exactly. The
    // qint8 at the end comes out as -3 only if each field before it consumed the right number of
    // bytes.
    out.stream() << event << "CAPS" << QString() << QString("") << QByteArray() << qint8(-3);
    PayloadStreamer streamer(out.payload());
    PayloadReader in(streamer.stream());
    EXPECT_EQ(in.readVariantMap(), event);
    EXPECT_EQ(in.readCString(), QByteArray("CAPS"));
    EXPECT_TRUE(in.readString().isNull());
    // Null and empty are checked separately because QString's == treats them as equal, so a plain
    // comparison could not tell which of the two came back.
    const QString empty = in.readString();
    EXPECT_TRUE(empty.isEmpty() && !empty.isNull());
    EXPECT_TRUE(in.readByteArray().isNull());
    EXPECT_EQ(in.readInt8(), -3);
    // Needed because a failed read also gives null, which the null string and null byte array
    // above would not reveal.
    EXPECT_TRUE(in.ok());
}

// An independent decoder written from the payload table reads every payload type back.
TEST(SyncViewPayload, PythonDecoderReadsEveryPayloadType)
{
    // QVariantMap keeps its keys sorted, which is why the expected text for type 12 lists at, n,
    // name and ok, not the order written here.
    const QVariantMap event{{"name", "pen"}, {"n", 3}, {"ok", true}, {"at", QVariantList{1.5, "x"}}};
    // (the proxy sends its two requests only to a connected peer: 21 and 34 are written here)
    Side side;
    RecordingWindow window;
    // The negative x checks that the decoder reads the coordinates as signed.
    window.geometry = QRect(-5, 6, 70, 80);
    // Answers one request and takes its reply off the queue at once, so the next use again finds
    // its own reply first. The number 9 goes into the reply's remote id and does not show in the
    // payload returned here.
    auto reply = [&](std::uint16_t type, const Bytes& payload) {
        handleSyncViewEvent(window, windowPacket(type, payload, 9), side.dispatcher);
        return sentPacket(*side.root).payload;
    };
    // Types are plain numbers, so the table pins the values on the wire and not just the names of
    // the constants. The decoder prints each payload as a JSON array: doubles keep a decimal point
    // (-2 becomes -2.0), integers do not, and flags come out in decimal (0x21 as 33).
    const struct {
        int type;
        Bytes payload;
        const char* decoded;
    } cases[] = {
        {8, proxySent([](ProxyWindow& w) { w.api_setSizeSync(true); }).payload, "[true]"},
        {9, proxySent([](ProxyWindow& w) { w.api_loadUrl("http://h/\u00fc"); }).payload, "[\"http://h/\\u00fc\"]"},
        {10, proxySent([](ProxyWindow& w) { w.api_move(-3, 4); }).payload, "[-3, 4]"},
        {11, proxySent([](ProxyWindow& w) { w.api_setWindowState(0x21, 0x20); }).payload, "[33, 32]"},
        {12, proxySent([&](ProxyWindow& w) { w.api_notify(event); }).payload,
         "[{\"at\": [1.5, \"x\"], \"n\": 3, \"name\": \"pen\", \"ok\": true}]"},
        {13, proxySent([](ProxyWindow& w) {
                 w.api_scroll({0.5, -2});
             }).payload,
         "[[0.5, -2.0]]"},
        {15, proxySent([](ProxyWindow& w) {
                 // The last argument comes back in decimal: 0x02000000 is 33554432.
                 w.api_mouseEvent(4, {1.25, 2}, 1, 1, 0x02000000);
             }).payload,
         "[4, [1.25, 2.0], 1, 1, 33554432]"},
        {16, proxySent([](ProxyWindow& w) {
                 w.api_wheelEvent({3, 4}, -120, 2, 0, 1);
             }).payload,
         "[[3.0, 4.0], -120, 2, 0, 1]"},
        {17, proxySent([](ProxyWindow& w) {
                 w.api_adaptSize({640, 480});
             }).payload,
         "[[640, 480]]"},
        {18, streamed([](QDataStream& s) {
             // The byte array is the one field printed as hex: "%P" is the bytes 25 and 50, hence
             // "2550".
             s << QString("/f.pdf") << qint32(60) << QString("C:/f.pdf") << qint32(2) << QByteArray("%P");
         }),
         "[\"/f.pdf\", 60, \"C:/f.pdf\", 2, \"2550\"]"},
        {19, proxySent([](ProxyWindow& w) { w.api_callAPI("fn", "{\"a\":1}"); }).payload,
         "[\"fn\", \"{\\\"a\\\":1}\"]"},
        {21, streamed([](QDataStream& s) { s << true; }), "[true]"},
        {22, reply(SYNCVIEW_WND_CONNECT_MOUSE_SIMULATOR, bytesOf("01")), "[true]"},
        {24, proxySent([](ProxyWindow& w) { w.api_loadDefaultPage(); }).payload, "[1]"},
        {25, streamed([](QDataStream& s) { s << QString("display") << true; }), "[\"display\", true]"},
        {27, proxySent([](ProxyWindow& w) {
                 w.api_drag({-1, 1});
             }).payload,
         "[[-1.0, 1.0]]"},
        {28, streamed([](QDataStream& s) { s << true; }), "[true]"},
        {29, streamed([](QDataStream& s) { s << true; }), "[true]"},
        {30, streamed([](QDataStream& s) { s << qint32(2); }), "[2]"},
        {31, proxySent([](ProxyWindow& w) { w.api_simulatedMouseEvent(2, 0.5f, 0.25f, true); }).payload,
         "[2, 0.5, 0.25, true]"},
        {32, streamed([](QDataStream& s) { s << qint32(800) << qint32(600); }), "[800, 600]"},
        {33, streamed([](QDataStream& s) { s << true; }), "[true]"},
        {34, streamed([](QDataStream& s) { s << false; }), "[false]"},
        {35, reply(SYNCVIEW_WND_GET_WINDOW_GEOMETRY, bytesOf("00")), "[-5, 6, 70, 80]"},
        {36, proxySent([](ProxyWindow& w) { w.api_keyEvent(6, 0x41, 0, "A"); }).payload, "[6, 65, 0, \"A\"]"},
        {37, streamed([](QDataStream& s) { s << "CAPS"; }), "[\"CAPS\"]"},
        {38, streamed([](QDataStream& s) { s << QString("RAW_PDF"); }), "[\"RAW_PDF\"]"},
    };
    QByteArray input;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // The spaces of hex() are removed so that a line is just the type and one run of digits:
        // type 10 with (-3, 4) becomes "10 fffffffd00000004".
        input += QByteArray::number(c.type) + ' ' + QByteArray::fromStdString(hex(c.payload)).replace(' ', "") + '\n';
        expected.push_back(std::to_string(c.type) + " " + c.decoded);
    }
    const QString file = TestEnv::writeFile(TestEnv::makeDir("decode") + "/payloads.txt", input);
    QByteArray out;
    QByteArray err;
    // An assertion, because without a successful run there is no output worth comparing; the
    // decoder's error text is shown instead.
    ASSERT_EQ(TestEnv::run("python3", {QString(TEST_SOURCE_DIR) + "/decode_payloads.py", file}, &out, 60000, &err), 0)
        << err.toStdString();
    std::vector<std::string> decoded;
    // Trimmed first, since the newline at the end would otherwise make split() return an extra
    // empty line and the lists would differ in length.
    for (const QByteArray& line : out.trimmed().split('\n'))
        decoded.push_back(line.toStdString());
    EXPECT_EQ(decoded, expected);
}
