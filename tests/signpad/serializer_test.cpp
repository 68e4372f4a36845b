// The pad message format between the two sides of a remote session: the bytes of each type,
// the reader's acceptance rules and log lines, and a cross-check with an independent python3
// writer and reader (pad_messages.py).
#include "signpad/remote/Serializer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

#include "PadTestSupport.h"
#include "TestEnv.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageChannelNotification.h"
#include "signpad/MessageCommand.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/MessageDriverRequestDone.h"
#include "signpad/MessageError.h"
#include "signpad/MessageImage.h"
#include "signpad/MessageTabletSpec.h"
#include "signpad/TabletSpec.h"

using namespace TORVEX::SignPad;

namespace {

// Gives two upper-case digits per byte with single spaces between bytes, so 06 and 27 become "06
// 27"; an empty buffer gives "". The expected strings in the tests rely on this exact form.
std::string hex(const ByteVector& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned loop variable keeps c >> 4 within 0 to 15. A signed char of 0x80 or more would
    // turn into a negative index into digits.
    for (unsigned char c : b) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Turns hex text into a buffer. QByteArray::fromHex skips characters that are not hex digits, so
// spaced and unspaced text both work, and "" gives the empty buffer used as a reader case.
ByteVector bytes(const std::string& hexText)
{
    ByteVector out;
    const QByteArray raw = QByteArray::fromHex(QByteArray::fromStdString(hexText));
    out.assign(raw.begin(), raw.end());
    return out;
}

// Takes the message over, so a test cannot look at it afterwards and has to compare the result
// with literal values.
ByteVector serialize(std::unique_ptr<Message> m)
{
    return Serializer::instance().serialize(std::move(m));
}

std::unique_ptr<Message> deserialize(const ByteVector& b)
{
    return Serializer::instance().deserialize(b);
}

// The cast tests the concrete type as well as fetching it: a null message or one of another type
// gives null. The pointer is only borrowed and is valid no longer than the message that m owns.
template <typename T>
T* as(const std::unique_ptr<Message>& m)
{
    return dynamic_cast<T*>(m.get());
}

// Makes a record with fixed values, so that tests vary only the name or serial: an 800 by 480
// screen, device type 1, tablet type 6 and instance id 42.
std::shared_ptr<TabletInfo> device(const std::string& name, const std::string& serial = "SN1")
{
    return std::make_shared<TabletInfo>(1, 6, name, 800, 480, 0, false, 0, serial, 42);
}

std::unique_ptr<MessageDeviceList> deviceList(std::initializer_list<std::shared_ptr<TabletInfo>> devices)
{
    auto m = std::make_unique<MessageDeviceList>();
    m->devices = devices;
    return m;
}

// Passes the address on at whatever length it has, which lets the tests send an empty one or one
// of 300 bytes.
std::unique_ptr<MessageTabletSpec> tabletSpec(std::int32_t type, const ByteVector& nic,
                                              std::pair<std::int32_t, std::int32_t> resolution)
{
    auto spec = std::make_shared<TabletSpec>();
    spec->set_tablet_type(type);
    spec->set_nic_address(nic);
    spec->set_resolution(resolution);
    return std::make_unique<MessageTabletSpec>(spec);
}

}  // namespace

TEST(Serializer, PenDataBytesAndBackAgain)
{
    LogCapture log;
    // Type 00, then the big-endian length 00 0B, then 11 bytes: state 01, x and y as 4-byte floats
    // (10.5 is 41 28 00 00, 20.25 is 41 A2 00 00) and the pressure 512 as 02 00. That makes 14
    // bytes in all.
    const ByteVector pen = serialize(std::make_unique<MessageDriverPenData>(PenPoint({10.5f, 20.25f}, 512, true)));
    EXPECT_EQ(hex(pen), "00 00 0B 01 41 28 00 00 41 A2 00 00 02 00");
    auto back = deserialize(pen);
    auto* p = as<MessageDriverPenData>(back);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, Message::DRIVERPENDATA);
    EXPECT_EQ(p->point.x, 10.5f);
    EXPECT_EQ(p->point.y, 20.25f);
    EXPECT_EQ(p->point.pressure, 512);
    EXPECT_TRUE(p->point.state);

    // The sample is given coordinates, pressure and state that differ from the pen point's, so the
    // checks below can tell which of the two was sent.
    const ByteVector bio = serialize(std::make_unique<MessageDriverPenData>(
        PenPoint({3.0f, 4.0f}, 7, false), std::make_unique<BiometricalPoint>(1000, std::make_pair(9.f, 9.f), 1, 1)));
    // The biometric form is the 14 bytes of plain pen data plus a 4-byte time at offset 14. The
    // length field grows from 11 to 15 (00 0F), and 1000 is written as 00 00 03 E8. The assertion
    // stops the test before the slices below could run past a shorter buffer.
    ASSERT_EQ(bio.size(), 18u);
    EXPECT_EQ(hex(ByteVector(bio.begin() + 1, bio.begin() + 3)), "00 0F");
    EXPECT_EQ(hex(ByteVector(bio.begin() + 14, bio.end())), "00 00 03 E8");
    back = deserialize(bio);
    // Assigning to back destroyed the first message, so p has to be fetched again before it is
    // used.
    p = as<MessageDriverPenData>(back);
    ASSERT_TRUE(p && p->biometrical_point);
    // The biometric sample takes the pen point's values, not its own.
    EXPECT_EQ(p->biometrical_point->time, 1000u);
    EXPECT_EQ(p->biometrical_point->x, 3.0f);
    EXPECT_EQ(p->biometrical_point->y, 4.0f);
    EXPECT_EQ(p->biometrical_point->pressure, 7);
    EXPECT_EQ(p->biometrical_point->state, 0);
    // This check has to come before the loop below, because packing 40000 logs a line.
    EXPECT_TRUE(logged(log).empty());

    // Pressures keep their sign; one outside 16 bits is logged by the packer and wraps.
    for (const auto& [sent, received] : std::vector<std::pair<int, int>>{{-1, -1}, {40000, 40000 - 65536}}) {
        // -1 travels as FF FF and returns as -1. 40000 is 9C 40, which reads as a signed 16-bit
        // value of 40000 - 65536 = -25536.
        back = deserialize(serialize(std::make_unique<MessageDriverPenData>(PenPoint({0, 0}, sent, true))));
        EXPECT_EQ(as<MessageDriverPenData>(back)->point.pressure, received);
    }
}

// Passing a null sample still selects the biometric form. The writer logs the gap but fills the
// time field with zeros, so the buffer keeps its full 18 bytes and the layout the reader expects.
TEST(Serializer, BiometricPenDataWithoutItsSampleSendsTimeZero)
{
    LogCapture log;
    auto m = std::make_unique<MessageDriverPenData>(PenPoint({1, 2}, 3, true), nullptr);
    const ByteVector b = serialize(std::move(m));
    EXPECT_EQ(hex(ByteVector(b.begin() + 14, b.end())), "00 00 00 00");
    EXPECT_EQ(logged(log), std::vector<std::string>{"Signpad: Serializer: Biometrical data missing when trying to "
                                                    "serialize DRIVERBIOMETRICALPENDATA!"});
}

TEST(Serializer, CommandsImagesErrorsAndNotifications)
{
    LogCapture log;
    // How many 4-byte values follow the command code depends on that code: none for 3, one for 9
    // and two for 7, where 10001 is 00 00 27 11. An image carries a 4-byte length, a notification
    // a 1-byte length. An empty device list still states its record size, 4C or 76.
    const struct {
        // A function instead of a ready message, because serialize() consumes its argument and a
        // unique_ptr in a const table could not be moved out. The lambdas spell out their return
        // type since they convert to this pointer type only if it matches exactly.
        std::unique_ptr<Message> (*make)();
        const char* bytes;
    } cases[] = {
        {[]() -> std::unique_ptr<Message> { return std::make_unique<MessageAsyncCommand>(3); }, "06 03"},
        {[]() -> std::unique_ptr<Message> { return std::make_unique<MessageAsyncCommand>(9, 1); }, "06 09 00 00 00 01"},
        {[]() -> std::unique_ptr<Message> { return std::make_unique<MessageAsyncCommand>(7, 2, 10001); },
         "06 07 00 00 00 02 00 00 27 11"},
        {[]() -> std::unique_ptr<Message> { return std::make_unique<MessageImage>("PNG", nullptr); },
         "09 00 00 00 03 50 4E 47"},
        {[]() -> std::unique_ptr<Message> { return std::make_unique<MessageError>(0); }, "0B 00"},
        {[]() -> std::unique_ptr<Message> { return std::make_unique<MessageDriverRequestDone>(); }, "0C"},
        {[]() -> std::unique_ptr<Message> { return std::make_unique<MessageChannelNotification>(1, "abc"); },
         "0D 01 03 61 62 63"},
        {[]() -> std::unique_ptr<Message> { return deviceList({}); }, "0A 00 4C"},
    };
    for (const auto& c : cases) {
        const ByteVector b = serialize(c.make());
        EXPECT_EQ(hex(b), c.bytes);
        // Each reads back into a message that writes the same bytes again.
        EXPECT_EQ(hex(serialize(deserialize(b))), c.bytes);
    }
    // A command with two values takes 10 bytes. The eleventh, 22, is surplus: the reader ignores
    // it and logs nothing.
    auto cmd = deserialize(bytes("0607000000020000271122"));
    EXPECT_EQ(as<MessageAsyncCommand>(cmd)->value1, 2);
    EXPECT_EQ(as<MessageAsyncCommand>(cmd)->value2, 10001);
    EXPECT_TRUE(logged(log).empty());
}

TEST(Serializer, TabletSpecAndDeviceList)
{
    LogCapture log;
    // The 22 bytes are type, 2-byte length and a body of 19 (00 13): 4 for the tablet type, 1 for
    // the address length, 6 for the address and 8 for the resolution. Without the address the body
    // is 13 bytes.
    const ByteVector spec = serialize(tabletSpec(6, {1, 2, 3, 4, 5, 6}, {2540, 2540}));
    ASSERT_EQ(spec.size(), 22u);
    EXPECT_EQ(hex(ByteVector(spec.begin() + 1, spec.begin() + 3)), "00 13");
    auto back = deserialize(spec);
    auto* s = as<MessageTabletSpec>(back);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tablet_spec->tablet_type(), 6);
    EXPECT_EQ(s->tablet_spec->nic_address(), (ByteVector{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s->tablet_spec->resolution(), std::make_pair(2540, 2540));

    // The names sit around the 21-byte field: this one fills it exactly, and the one with four
    // more letters has to be cut.
    const std::string name21 = "ABCDEFGHIJKLMNOPQRSTU";
    const std::string name25 = name21 + "VWXY";
    const ByteVector list = serialize(deviceList({device("STU_430"), device(name21), device(name25)}));
    // Three header bytes (type, count, record size) come before records of 76 bytes each. In a
    // record, offset 5 holds the remote flag and offsets 23 to 43 the name, padded with spaces.
    // The assertion guards the fixed offsets used next.
    ASSERT_EQ(list.size(), 3u + 3 * 76);
    EXPECT_EQ(std::string(list.begin() + 3 + 23, list.begin() + 3 + 44), "STU_430" + std::string(14, ' '));
    EXPECT_EQ(list[3 + 5], 1);  // always flagged remote for the receiver
    back = deserialize(list);
    auto* l = as<MessageDeviceList>(back);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->devices.size(), 3u);
    // The reader strips the padding, so the name comes back without its 14 trailing spaces.
    EXPECT_EQ(l->devices[0]->tablet_name, "STU_430");
    EXPECT_EQ(l->devices[0]->serial_number, "SN1");
    EXPECT_TRUE(l->devices[0]->is_remote);
    // The single id given to device() comes back in both id fields.
    EXPECT_EQ(l->devices[0]->instance_id, 42);
    EXPECT_EQ(l->devices[0]->client_instance_id, 42);
    EXPECT_EQ(l->devices[0]->screen_width, 800);
    EXPECT_EQ(l->devices[1]->tablet_name, name21);
    EXPECT_EQ(l->devices[2]->tablet_name, name21);
    // One line only, for the name of 25: a length of exactly 21 is still allowed.
    EXPECT_EQ(logged(log), std::vector<std::string>{"Signpad: Serializer::serialize_device_list: tablet_name '" +
                                                    name25 + "' is too long: 25>21"});
    // Two records: 3 + 2 * 76 = 155.
    EXPECT_EQ(serialize(deviceList({device("a"), device("b")})).size(), 155u);
}

TEST(Serializer, ReaderRejectsWhatItCannotReadAndSaysWhy)
{
    // Buffer (hex), whether a message comes back, the log lines ("" for none).
    const struct {
        const char* bytes;
        // A log line does not imply a refusal. An unknown error code or a notification cut short
        // is logged and still yields a message, while 0B and 0D01 yield none and log nothing.
        bool message;
        const char* log;
        // Only a short unknown command needs a second line: for 0604 the reader first reports code
        // 4, then finds 2 bytes where it wants 10. With all 10 bytes present the same code gives a
        // message and just the first line.
        const char* log2 = nullptr;
    } cases[] = {
        {"", false, "Signpad: Serializer: Buffer to short to deserialize: 0"},
        {"00000B0141280000", false, "Signpad: Serializer: Buffer to short to deserialize DRIVERPENDATA: 8"},
        {"01000F01412800004128000002000000", false,
         "Signpad: Serializer: Buffer to short to deserialize DRIVERPENDATA: 16"},
        {"02", false, "Signpad: Serializer: Buffer to short to deserialize TABLETSPEC: 1"},
        {"020013000000", false, "Signpad: Serializer: Buffer to short to deserialize TABLETSPEC: 6"},
        // Length field and address length disagree: refused instead of reading past the end.
        {"02000000000006FF", false,
         "Signpad: Serializer: TABLETSPEC address length does not match its length field: 0!=268"},
        {"06", false, "Signpad: Serializer: Buffer to short to deserialize:1"},
        {"0606000000", false,
         "Signpad: Serializer: Could not deserialize ASYNCCOMMAND::C_CONNECT_DEVICE. To small buffer:5<10"},
        {"060900", false,
         "Signpad: Serializer: Could not deserialize ASYNCCOMMAND::C_CONNECT_REMOTE_MOUSE_SIMULATOR. To small "
         "buffer:3<6"},
        {"0604", false, "Signpad: Serializer: Unknown command to deserialize: 4",
         "Signpad: Serializer: Could not deserialize unknown command. To small buffer:2<10"},
        {"06040000000100000002", true, "Signpad: Serializer: Unknown command to deserialize: 4"},
        {"0900", false, "Signpad: Serializer: Buffer to short to deserialize: 2"},
        {"0900000000", false, "Signpad: Serializer: Image data size and buffer do not match (buffer/data):0/0"},
        {"09000000054142", false, "Signpad: Serializer: Image data size and buffer do not match (buffer/data):2/5"},
        {"09FFFFFFFF41", false, "Signpad: Serializer: Image data size and buffer do not match (buffer/data):1/-1"},
        {"0A00", false, "Signpad: Serializer: buffer size to small to deserialize DEVICE LIST"},
        {"0A014C00", true, "Signpad: Serializer: Invalid buff size: 4 (numb/instance size=1/76"},
        // A record size of 0 would divide by zero in the size check; any size but 76 is refused.
        {"0A0100", true, "Signpad: Serializer: Invalid device record size: 0!=76"},
        {"0B", false, ""},
        {"0B07", true, "Signpad: Serializer: Unknown error type to deserialize: 7"},
        {"0D01", false, ""},
        {"0D010561", true, "Signpad: Serializer: buff size to small to deserialize message: 4!=8"},
        {"03", false, "Signpad: Serializer: Unknown type to deserialize!"},
        {"0E", false, "Signpad: Serializer: Unknown type to deserialize!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // A new capture for each case, so that one buffer's lines cannot count towards the next.
        LogCapture log;
        const auto m = deserialize(bytes(c.bytes));
        EXPECT_EQ(m != nullptr, c.message);
        const std::vector<std::string> lines = logged(log);
        std::vector<std::string> expected;
        // Null and "" both add nothing. The order is kept, since the vectors are compared element
        // by element.
        for (const char* line : {c.log, c.log2}) {
            if (line && *line)
                expected.push_back(line);
        }
        if (!expected.empty())
            EXPECT_EQ(lines, expected);
        else
            EXPECT_TRUE(lines.empty());
    }
    // The two rejected-but-answered cases give an empty list.
    EXPECT_TRUE(as<MessageDeviceList>(deserialize(bytes("0A014C00")))->devices.empty());
}

TEST(Serializer, UnknownCommandWithValuesAndLongTextsOnTheWritingSide)
{
    LogCapture log;
    // An unknown command is logged but sent with both values, giving the 10 bytes the reader asks
    // of a code it does not know.
    EXPECT_EQ(hex(serialize(std::make_unique<MessageAsyncCommand>(12, 1, 2))), "06 0C 00 00 00 01 00 00 00 02");
    // The length has one byte, so at most 255 fits. A longer text is left out altogether and its
    // length sent as 0, unlike an address, which is cut.
    EXPECT_EQ(hex(serialize(std::make_unique<MessageChannelNotification>(1, std::string(300, 'x')))), "0D 01 00");
    EXPECT_EQ(hex(serialize(std::make_unique<MessageError>(5))), "0B 05");
    // A message type with no wire form gives an empty buffer, not a null or an exception.
    EXPECT_TRUE(serialize(std::make_unique<MessageCommand>(MessageCommand::TERMINATE, nullptr)).empty());
    // The address is cut to 255 bytes, which gives 16 + 255 = 271 in all. Length field and address
    // length are both written for the cut size, 13 + 255 = 268, so the reader accepts the result.
    const ByteVector longNic = serialize(tabletSpec(1, ByteVector(300, 0xAB), {1, 2}));
    EXPECT_EQ(longNic.size(), 16u + 255);
    EXPECT_TRUE(deserialize(longNic));
    // The lines follow the order of the calls above; reading the cut address back adds none.
    EXPECT_EQ(logged(log),
              (std::vector<std::string>{
                  "Signpad: Serializer: async_command->asynccommand: unknown command type to serialize: 12",
                  "Signpad: Channel notification message to long to serialize: 300>255",
                  "Signpad: Serializer: message_error->error_type: unknown error type to serialize: 5",
                  "Signpad: Serializer: Unknown message type to serialize!",
                  "Signpad: Serializer: nic.size() to large to serialize: 300>255",
              }));
}

TEST(Serializer, PenPointsThatAreNoPointsAreDropped)
{
    LogCapture log;
    // The bad value goes into x for plain pen data and, negated, into y for the biometric form, so
    // both coordinates, both forms and negative infinity are covered. Two values times two forms
    // make the four log lines counted below.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(deserialize(serialize(std::make_unique<MessageDriverPenData>(PenPoint({bad, 1.0f}, 1, true)))));
        EXPECT_FALSE(deserialize(serialize(std::make_unique<MessageDriverPenData>(
            PenPoint({1.0f, -bad}, 1, true), std::make_unique<BiometricalPoint>(1, std::make_pair(0.f, 0.f), 1, 1)))));
    }
    EXPECT_EQ(logged(log).size(), 4u);
}

TEST(Serializer, AgreesWithAnIndependentPythonWriterAndReader)
{
    // The same text feeds both sides: it is parsed here to build the messages and written
    // unchanged to cases.json for the script, so the two cannot drift apart.
    const char* casesJson = R"([
      {"type": "pen", "x": 10.5, "y": 20.25, "pressure": 512, "state": true},
      {"type": "pen", "x": -3.75, "y": 0.0, "pressure": -1, "state": false},
      {"type": "bio", "x": 800.0, "y": 480.0, "pressure": 1023, "state": true, "time": 4294967295},
      {"type": "spec", "tablet_type": 6, "nic": "0a1b2c3d4e5f", "resolution": [2540, 1270]},
      {"type": "spec", "tablet_type": 2, "nic": "", "resolution": [0, 0]},
      {"type": "async", "code": 0, "values": []},
      {"type": "async", "code": 6, "values": [17, 10001]},
      {"type": "async", "code": 9, "values": [0]},
      {"type": "async", "code": 11, "values": [5, 6]},
      {"type": "image", "data": "iVBORw0KGgo="},
      {"type": "devices", "devices": []},
      {"type": "devices", "devices": [
        {"device_type": 1, "tablet_type": 6, "device_index": 0, "instance_id": 2, "screen_width": 800,
         "screen_height": 480, "name": "STU_530", "serial": "1234567890123"},
        {"device_type": 2, "tablet_type": 4, "device_index": 3, "instance_id": 99, "screen_width": 0,
         "screen_height": 0, "name": "A name longer than twenty-one", "serial": ""}]},
      {"type": "error", "code": 3},
      {"type": "done"},
      {"type": "note", "code": 2, "text": "connected"}
    ])";
    const QJsonArray cases = QJsonDocument::fromJson(casesJson).array();
    // Text that fails to parse gives an empty array, and the loop would then check nothing. The
    // count has to change along with the cases.
    ASSERT_EQ(cases.size(), 15);
    std::string lines;
    for (const QJsonValue& v : cases) {
        const QJsonObject d = v.toObject();
        const QString t = d["type"].toString();
        std::unique_ptr<Message> m;
        if (t == "pen" || t == "bio") {
            const PenPoint p({float(d["x"].toDouble()), float(d["y"].toDouble())}, d["pressure"].toInt(),
                             d["state"].toBool());
            if (t == "pen")
                m = std::make_unique<MessageDriverPenData>(p);
            else
                m = std::make_unique<MessageDriverPenData>(
                    p, std::make_unique<BiometricalPoint>(std::uint32_t(d["time"].toDouble()), std::make_pair(0.f, 0.f),
                                                          0, 0));
        } else if (t == "spec") {
            const QJsonArray r = d["resolution"].toArray();
            // An empty "nic" gives an address of no bytes, the shortest spec there is at 16 bytes.
            m = tabletSpec(d["tablet_type"].toInt(), bytes(d["nic"].toString().toStdString()),
                           {r[0].toInt(), r[1].toInt()});
        } else if (t == "async") {
            const QJsonArray vals = d["values"].toArray();
            // Values absent from the case become 0. That does no harm, as the command code decides
            // how many are written.
            m = std::make_unique<MessageAsyncCommand>(d["code"].toInt(), vals.size() > 0 ? vals[0].toInt() : 0,
                                                      vals.size() > 1 ? vals[1].toInt() : 0);
        } else if (t == "image") {
            // The base64 text itself is the image data; it is not decoded here, so 12 characters
            // go out as 12 bytes.
            m = std::make_unique<MessageImage>(d["data"].toString().toStdString(), nullptr);
        } else if (t == "devices") {
            auto list = std::make_unique<MessageDeviceList>();
            for (const QJsonValue& rv : d["devices"].toArray()) {
                const QJsonObject r = rv.toObject();
                // The second device's name has 29 characters and is cut to the 21-byte field,
                // which brings the cutting rule into the comparison too.
                list->devices.push_back(std::make_shared<TabletInfo>(
                    r["device_type"].toInt(), r["tablet_type"].toInt(), r["name"].toString().toStdString(),
                    r["screen_width"].toInt(), r["screen_height"].toInt(), r["device_index"].toInt(), false, 0,
                    r["serial"].toString().toStdString(), r["instance_id"].toInt()));
            }
            m = std::move(list);
        } else if (t == "error") {
            m = std::make_unique<MessageError>(d["code"].toInt());
        } else if (t == "done") {
            m = std::make_unique<MessageDriverRequestDone>();
        } else {
            // Any type not matched above ends up here. Today that is only "note", so a new kind of
            // case needs its own branch.
            m = std::make_unique<MessageChannelNotification>(d["code"].toInt(), d["text"].toString().toStdString());
        }
        const ByteVector b = serialize(std::move(m));
        // One line per case, in case order. The newline is added even for an empty buffer, which
        // keeps line and case numbers in step.
        lines += QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex().toStdString() + "\n";
    }
    const QString dir = TestEnv::makeDir("python");
    TestEnv::writeFile(dir + "/cases.json", casesJson);
    TestEnv::writeFile(dir + "/hex.txt", QByteArray::fromStdString(lines));
    QByteArray out;
    // TEST_SOURCE_DIR has to be a quoted string, since it is joined to the path as an adjacent
    // literal. The exit code is the verdict, and the script's output is kept to explain a failure.
    const int rc = TestEnv::run(
        "python3", {TEST_SOURCE_DIR "/pad_messages.py", "check", dir + "/cases.json", dir + "/hex.txt"}, &out);
    EXPECT_EQ(rc, 0) << out.toStdString();
}
