/*
 * Checks the small records and codecs behind a captured signature: big-endian packing, Base64
 * text, the nine-byte time field, version comparison, the metadata record and the movable
 * signature container. The tests share no state, so they can run in any order. Packed results go
 * through the hex helpers and are compared as text such as "FF FE". Where a function reports bad
 * input by logging, the test holds a LogCapture and compares the complete list of messages, so the
 * order and number of calls inside such a test are part of what it expects.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "PadTestSupport.h"
#include "signpad/Base64Codec.h"
#include "signpad/BiometricalMetaData.h"
#include "signpad/BiometricalSignatureData.h"
#include "signpad/BytePackers.h"
#include "signpad/ISOEncoderException.h"
#include "signpad/TimeUTC19794.h"
#include "signpad/VersionCompare.h"
#include "signpad/gui/WCaptureWindow.h"

using namespace TORVEX::SignPad;

namespace {

std::string hex(const std::vector<unsigned char>& v)
{
    std::string out;
    // Room for the longest piece: a space, two hex digits and the terminating zero.
    char b[4];
    for (unsigned char c : v) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

// Converting to unsigned first keeps a byte such as 0xFF from being sign-extended to a negative
// int, which %02X would print as eight digits.
std::string hex(const std::vector<char>& v)
{
    return hex(std::vector<unsigned char>(v.begin(), v.end()));
}

}  // namespace

TEST(BytePackers, PackAndReadBack)
{
    LogCapture log;
    EXPECT_EQ(hex(short_to_bytes(-2)), "FF FE");
    EXPECT_EQ(hex(short_to_bytes(40000)), "9C 40");
    // Too large a value is logged but still packed from its low 16 bits: 40000 is 9C 40, which
    // reads back signed as 40000 - 65536 = -25536.
    EXPECT_EQ(bytes_to_short(short_to_bytes(40000)), -25536);
    EXPECT_EQ(hex(int_to_bytes(1)), "00 00 00 01");
    EXPECT_EQ(bytes_to_int(int_to_bytes(-123456789)), -123456789);
    EXPECT_EQ(hex(ushort_to_chars(65535)), "FF FF");
    // 70000 - 65536 = 4464, which is 0x1170.
    EXPECT_EQ(hex(ushort_to_chars(70000)), "11 70");
    EXPECT_EQ(hex(uint24_to_chars(0x123456)), "12 34 56");
    EXPECT_EQ(chars_to_uint24(uint24_to_chars(0x123456)), 0x123456u);
    EXPECT_EQ(hex(uint24_to_chars(0x1123456)), "12 34 56");
    EXPECT_EQ(hex(short_to_chars(-32769)), "7F FF");
    EXPECT_EQ(chars_to_int(int_to_chars(-2)), -2);
    EXPECT_EQ(chars_to_ushort(ushort_to_chars(513)), 513u);
    EXPECT_EQ(hex(bytes_slice({0x10, 0x20, 0x30, 0x40}, 1, 2)), "20 30");
    // A range that runs past the end is cut to what exists; one that starts past the end gives an
    // empty vector.
    EXPECT_EQ(hex(chars_slice({1, 2, 3}, 2, 9)), "03");
    EXPECT_TRUE(bytes_slice({1, 2}, 5, 6).empty());
    // The literal is read as a C string and stops at its zero byte, so only "a" makes the trip.
    EXPECT_EQ(bytes_to_string(string_to_bytes("a\0b")), std::string("a\0b", 1));
    ByteVector a{1};
    // The first argument is extended in place as well as returned, hence the size check below.
    EXPECT_EQ(hex(append_bytes(a, {2, 3})), "01 02 03");
    EXPECT_EQ(a.size(), 3u);
    // Short vectors read as 0 and nothing beyond them.
    EXPECT_EQ(chars_to_int({1, 2, 3}), 0);
    // One message per out-of-range call, in call order. 40000 appears twice because it is packed
    // twice above; adding or moving a packing call changes this list.
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "ISO encoder: Number to big to serialize correctly in two bytes: 40000",
                               "ISO encoder: Number to big to serialize correctly in two bytes: 40000",
                               "ISO encoder: Unsigned number to big to serialize correctly in 2 bytes char vec: 70000",
                               "ISO encoder: Unsigned int number to big to serialize correctly in three bytes char "
                               "vec: 17970262",
                               "ISO encoder: Signed number to big to serialize correctly in two char bytes: -32769",
                               "ISO encoder: Trying to convert vector of size 3to int. Should be of size 4.",
                           }));
}

TEST(BytePackers, FloatsByTheirBitPattern)
{
    EXPECT_EQ(hex(float_to_bytes(1.0f)), "3F 80 00 00");
    EXPECT_EQ(hex(float_to_bytes(-2.5f)), "C0 20 00 00");
    // Negative zero loses its sign bit here, so this value does not keep its exact pattern.
    EXPECT_EQ(hex(float_to_bytes(-0.0f)), "00 00 00 00");
    EXPECT_EQ(hex(float_to_bytes(std::numeric_limits<float>::infinity())), "7F 80 00 00");
    EXPECT_EQ(hex(float_to_bytes(-std::numeric_limits<float>::infinity())), "FF 80 00 00");
    EXPECT_EQ(hex(float_to_bytes(std::numeric_limits<float>::denorm_min())), "00 00 00 01");
    // NaN compares unequal even to itself, so the round trip is checked with isnan.
    EXPECT_TRUE(std::isnan(bytes_to_float(float_to_bytes(std::nanf("")))));
    // Exact equality is intended: no rounding is allowed, neither at the smallest normal value nor
    // among the denormals.
    for (float f : {0.1f, 123.456f, -1e-30f, 3.4e38f, std::numeric_limits<float>::min(),
                    std::numeric_limits<float>::denorm_min() * 7}) {
        EXPECT_EQ(bytes_to_float(float_to_bytes(f)), f) << f;
        EXPECT_EQ(ieee_bits_to_float(float_to_ieee_bits(f)), f) << f;
    }
    EXPECT_EQ(ieee_bits_to_float(0), 0.0f);
}

TEST(Base64, MatchesCoreutilsWithLibb64LineEnds)
{
    LogCapture log;
    // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
    std::mt19937 random(7);
    // 54 bytes encode to 54 / 3 * 4 = 72 characters, exactly one line, so the sizes sit on and
    // around one and two full lines.
    for (std::size_t size : {1u, 2u, 3u, 4u, 53u, 54u, 55u, 107u, 108u, 109u, 500u, 4000u}) {
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        QProcess tool;
        tool.start("base64", {"-w", "72"});
        ASSERT_TRUE(tool.waitForStarted());
        tool.write(data.data(), static_cast<qint64>(data.size()));
        // The tool reads until end of input; without this it would not finish.
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished());
        std::string expected = tool.readAllStandardOutput().toStdString();
        if (size % 54 == 0)
            expected += '\n';  // a full last line gets a second line feed
        EXPECT_EQ(base64_encode_string(data), expected) << size;
        const std::vector<char> back = base64_decode(expected);
        EXPECT_EQ(std::string(back.begin(), back.end()), data) << size;
    }
    EXPECT_EQ(base64_encode_string("abc"), "YWJj\n");
    EXPECT_EQ(base64_encode_string(std::string(1, '\0')), "AA==\n");
    // Line breaks inside a group of four are skipped, and the stray padding after the complete
    // group "YWJj" adds no byte.
    const std::vector<char> abc = base64_decode(std::string("YW\r\nJj="));
    EXPECT_EQ(std::string(abc.begin(), abc.end()), "abc");
    EXPECT_TRUE(base64_encode(std::vector<char>()).empty());
    EXPECT_TRUE(base64_decode(std::string()).empty());
    EXPECT_EQ(logged(log), (std::vector<std::string>{"Base64 Encoder: Data to encode is empty!",
                                                     "Base64 Encoder: Data to decode is empty!"}));
}

TEST(TimeUTC19794, NineBytesAndCalendarSeconds)
{
    using namespace std::chrono;
    // 2026-03-05 14:07:09.250 UTC
    const system_clock::time_point when = system_clock::time_point(seconds(1772719629)) + milliseconds(250);
    const std::vector<char> bytes = TimeUTC19794::bytes_for(when);
    // Year 07 EA = 2026, then month, day, hour, minute and second in a byte apiece, then 00 FA =
    // 250 milliseconds. The conversion back to seconds drops the milliseconds.
    EXPECT_EQ(hex(bytes), "07 EA 03 05 0E 07 09 00 FA");
    const TimeUTC19794 stored(17, bytes);
    EXPECT_EQ(stored.value(), 17);
    EXPECT_EQ(stored.to_time_t(), 1772719629);

    const auto before = system_clock::now();
    const TimeUTC19794 now(5);
    const auto after = system_clock::now();
    ASSERT_EQ(now.bytes().size(), 9u);
    // This local hides the chrono type of the same name, which is why the casts below spell out
    // std::chrono::seconds.
    const std::int64_t seconds = now.to_time_t();
    EXPECT_GE(seconds, duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(seconds, duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());

    LogCapture log;
    // A field of eight bytes does not throw: it yields the current time and a log line. The
    // tolerance covers the clock moving on between the two readings.
    const TimeUTC19794 shortOne(0, std::vector<char>(8, 1));
    EXPECT_NEAR(static_cast<double>(shortOne.to_time_t()), static_cast<double>(std::time(nullptr)), 2.0);
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "ISO encoder: ISO time_UTC_19794_ structure is 8 bytes long instead of 9. Time can "
                               "not be decoded!"}));
}

TEST(Versions, CompareAndErrors)
{
    struct Case {
        const char* version;
        const char* reference;
        int result;
    } cases[] = {
        {"2.6.14.469", "2.3.4", 1}, {"2.3.0.192", "2.3.4", 2}, {"2.3.0.192", "2.3.0", 0},
        {"v2.3.0.192", "2.3.0", 0}, {"2.3.4", "v2.3.4", 0},    {"10.0", "9.9", 1},
        {"2.3.", "2.3", 0},         {" 2.+3", "2.3", 0},       {"2.3x", "2.3", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compare_versions(c.version, c.reference), c.result) << c.version << " vs " << c.reference;

    // A bad part throws even beyond the reference's length, as 2.x.1 against 2 shows, so the
    // version is parsed in full before the comparison. The last case is digits only but does not
    // fit an int.
    struct Failure {
        const char* version;
        const char* reference;
        const char* message;
    } failures[] = {
        {"2.3", "2.3.4", "Compared version string is longer than original version: compared/original: 3/2"},
        {"2.x.1", "2", "Can not convert version token to number: whole version string/version token: 2.x.1/x"},
        {"2..1", "2", "Can not convert version token to number: whole version string/version token: 2..1/"},
        {"2.99999999999", "2",
         "Can not convert version token to number: whole version string/version token: "
         "2.99999999999/99999999999"},
    };
    for (const Failure& f : failures) {
        try {
            compare_versions(f.version, f.reference);
            // Reached only when nothing was thrown; the loop still goes on to the remaining cases.
            ADD_FAILURE() << f.version;
        } catch (const ISOEncoderException& e) {
            EXPECT_EQ(std::string(e.what()), f.message);
        }
    }
    EXPECT_EQ(parse_version("v1.2.3."), (std::vector<int>{1, 2, 3}));
}

TEST(BiometricalMetaData, CompletenessInItsOrder)
{
    LogCapture log;
    BiometricalMetaData fresh;
    EXPECT_FALSE(fresh.is_complete());
    // The check does not stop at the first gap: it logs the unset fields one after another in a
    // fixed order.
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "ISO encoder: dpmmx not set!", "ISO encoder: force_max not set!",
                               "ISO encoder: samples_per_second not set!", "ISO encoder: time_UTC_19794 not length 9!",
                               "ISO encoder: signing_area_pos not set!", "ISO encoder: tablet_type_name not set!"}));
    EXPECT_EQ(fresh.software_name, u"TORVEX Quorvane\u00AEZENTREL");

    // 1 and 6 receive pad values, while their neighbours 0 and 7, tried below, are marked
    // unsupported.
    for (unsigned type : {1u, 6u}) {
        BiometricalMetaData m;
        m.fill_data_based_on_device_type(type);
        EXPECT_EQ(m.dpmmx, 100);
        EXPECT_EQ(m.dpmmy, 100);
        EXPECT_EQ(m.samples_per_second, 200.0f);
        EXPECT_EQ(m.force_max, 32767);
        EXPECT_EQ(m.tablet_type_name, "Signature Display");
        // The device type does not supply the time or the position, so the caller must. Nine zero
        // bytes and position 0,0 already count as set.
        m.time_UTC_19794.assign(9, 0);
        m.signing_area_pos = {0, 0};
        EXPECT_TRUE(m.is_complete());
        // Only the exact texts count as unset.
        m.tablet_type_name = "UNKNOWN ";
        EXPECT_TRUE(m.is_complete());
        m.tablet_type_name = "UNKNOW";
        EXPECT_TRUE(m.is_complete());
    }
    for (unsigned type : {0u, 7u}) {
        BiometricalMetaData m;
        m.fill_data_based_on_device_type(type);
        EXPECT_EQ(m.tablet_type_name, "UNSUPPORTED");
        m.time_UTC_19794.assign(9, 0);
        m.signing_area_pos = {0, 0};
        EXPECT_FALSE(m.is_complete());
    }
}

TEST(BiometricalMetaData, SigningAreaInTabletUnits)
{
    auto window = std::make_shared<WCaptureWindow>(0, WindowRect{0, 0, 800, 480}, "", "", "", 1);
    window->add_signing_area({0.1, 0.2, 0.5, 0.25}, {}, 2.0, 0);
    BiometricalMetaData m;
    m.calculate_scale(window, 800, 480);
    // The scale is the area's relative width and height, 0.5 and 0.25.
    EXPECT_DOUBLE_EQ(m.scale_x, 0.5);
    EXPECT_DOUBLE_EQ(m.scale_y, 0.25);
    m.set_area_ratio({80, 96}, {800, 480});
    EXPECT_DOUBLE_EQ(m.area_ratio_x, 0.1);
    EXPECT_DOUBLE_EQ(m.area_ratio_y, 0.2);
    // Uses the scale and ratio computed above, so those two calls come first.
    m.set_signing_area({10000, 6000});
    // Size is 10000 * 0.5 + 1 = 5001 by 6000 * 0.25 + 1 = 1501; position is 10000 * 0.1 = 1000 and
    // 6000 * 0.2 = 1200.
    EXPECT_EQ(m.signing_area_size, std::make_pair(5001, 1501));
    EXPECT_EQ(m.signing_area_pos, std::make_pair(1000, 1200));
    EXPECT_EQ(m.tablet_input_resolution, std::make_pair(10000, 6000));
}

TEST(BiometricalSignatureData, MoveLeavesSourceEmpty)
{
    BiometricalSignatureData a;
    a.points.push_back(std::make_unique<BiometricalPoint>(1, std::make_pair(1.0f, 2.0f), 3, 1));
    a.meta_data = std::make_shared<BiometricalMetaData>();
    BiometricalSignatureData b;
    b.points.push_back(std::make_unique<BiometricalPoint>(9, std::make_pair(0.0f, 0.0f), 0, 0));
    // The point b already held is replaced, not kept beside the new one.
    b = std::move(a);
    ASSERT_EQ(b.points.size(), 1u);
    EXPECT_EQ(b.points[0]->time, 1u);
    EXPECT_TRUE(b.meta_data);
    EXPECT_TRUE(a.points.empty());
    // The metadata pointer is shared, so a copy would leave it set here; null shows that ownership
    // moved.
    EXPECT_FALSE(a.meta_data);
    BiometricalSignatureData c(std::move(b));
    EXPECT_EQ(c.points.size(), 1u);
    EXPECT_TRUE(b.points.empty());
}
