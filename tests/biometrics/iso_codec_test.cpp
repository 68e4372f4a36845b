// The ISO/IEC 19794-7 encoder and decoder: the record bytes, every error text, the round
// trip, and records exchanged with an independent Python reader and writer
// (tests/tools/iso19794.py).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <functional>
#include <random>

#include "FssBytes.h"
#include "TestEnv.h"
#include "biometrics/iso19794/Iso19794Decoder.h"
#include "biometrics/iso19794/Iso19794Encoder.h"
#include "biometrics/iso19794/ScalingValue.h"
#include "signpad/Base64Codec.h"
#include "signpad/ISOEncoderException.h"

using namespace TORVEX::SignPad;

namespace {

// Builds signature records from fixed metadata, encodes them, and checks the exact bytes, the
// exact refusal texts and the values that come back on decoding. sampleMeta() and signature() make
// the input, recordBytes() and textOf() convert between base64 text and raw bytes, and failure()
// turns an exception into a string that can be compared. Damaged records are made by patching one
// good record at fixed offsets, so a change of the layout or of the sample metadata moves those
// offsets too. The later tests exchange records with a Python script and with padtool, both run as
// separate processes.
const QString reader = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/tools/iso19794.py");
// The version handed to the decoder selects the layout of the extended data at the end of the
// record. This one selects the layout with type name, resolution and NIC address; a 2.3.0 version
// selects the older one.
const char* const current = "2.6.14.469";

// The expected bytes and texts below depend on these numbers. The origin and size give the channel
// limits: X runs from 100 to 100 + 5001 = 5101 and Y from 200 to 200 + 1501 = 1701. The start time
// of 1000 is subtracted from each point's time, so a point at 1005 is stored as 5.
std::shared_ptr<BiometricalMetaData> sampleMeta()
{
    auto meta = std::make_shared<BiometricalMetaData>();
    meta->dpmmx = meta->dpmmy = 100;
    meta->force_min = 0;
    meta->force_max = 32767;
    meta->samples_per_second = 200.0f;
    meta->signing_area_pos = {100, 200};
    meta->signing_area_size = {5001, 1501};
    meta->tablet_input_resolution = {10000, 6000};
    // Nine bytes, big-endian where a value takes two: 07 EA is the year 2026, then month 3, day 5,
    // 14:07:09, and 00 FA is 250 milliseconds.
    const auto time = FssBytes::fromHex("07 EA 03 05 0E 07 09 00 FA");
    meta->time_UTC_19794.assign(time.begin(), time.end());
    meta->tablet_type_name = "";
    meta->start_time = 1000;
    return meta;
}

// Each tuple is time, x, y and pressure, with the pen state fixed at 0. The metadata is shared and
// not copied, so a later change through the caller's pointer also shows in the returned data.
BiometricalSignatureData signature(std::shared_ptr<BiometricalMetaData> meta,
                                   const std::vector<std::tuple<std::uint32_t, float, float, std::int32_t>>& points)
{
    BiometricalSignatureData data;
    data.meta_data = std::move(meta);
    for (const auto& [t, x, y, f] : points)
        data.points.push_back(std::make_unique<BiometricalPoint>(t, std::make_pair(x, y), f, 0));
    return data;
}

std::vector<std::uint8_t> recordBytes(const BiometricalSignatureData& data)
{
    // The encoder returns base64 text that ends in a line break. Decoding it first lets the tests
    // compare record bytes and use offsets into the record itself.
    const auto encoded = encode_iso19794_7(data);
    const std::vector<char> bytes = base64_decode(encoded->data);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string textOf(const std::vector<std::uint8_t>& bytes)
{
    // data() of an empty vector may be null, so an empty record becomes an empty text without
    // calling the base64 encoder.
    if (bytes.empty())
        return "";
    return base64_encode_string(bytes.data(), bytes.size());
}

// The exception text of a call, with the kind of exception in front.
std::string failure(const std::function<void()>& call)
{
    // The ISOEncoderException handler has to stay ahead of the general one, so that the prefix
    // tells the two kinds apart even if one derives from the other. An exception that is not a
    // std::runtime_error or an ISOEncoderException leaves this function and fails the test.
    try {
        call();
    } catch (const ISOEncoderException& e) {
        return std::string("ISO: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime: ") + e.what();
    }
    return "no exception";
}

// Returns the script's JSON report as an object. If the script fails, its output does not parse
// and the object is empty, so the caller's comparisons see zeros and empty strings.
QJsonObject readWithPython(const std::string& text, const char* layout = "current")
{
    const QString path = TestEnv::root() + "/record.b64";
    TestEnv::writeFile(path, QByteArray::fromStdString(text));
    // EXPECT and not ASSERT, because the fatal gtest macros can be used only in functions that
    // return void.
    QByteArray out, err;
    EXPECT_EQ(TestEnv::run("python3", {reader, "read", "--layout", layout, path}, &out, 60000, &err), 0)
        << err.toStdString();
    return QJsonDocument::fromJson(out).object();
}

}  // namespace

TEST(IsoEncoder, TheEmptyAndTheOnePointRecords)
{
    // The length field 00 00 00 46 says 70 bytes: 15 of general header, 48 of representation and 7
    // of extended data. The 48 (00 00 00 30) include the two length bytes of the extended data,
    // which is why 00 07 follows the point count and is not part of the 7.
    EXPECT_EQ(FssBytes::toHex(recordBytes(signature(sampleMeta(), {}))),
              "53 44 49 00 30 32 30 00 00 00 00 46 00 01 00 00 00 00 30 07 EA 03 05 0E 07 09 00 FA 01 00 00 00 00 "
              "00 C1 40 E0 B4 80 00 64 13 ED E0 B4 80 00 C8 06 A5 80 CF A0 60 00 00 7F FF 00 00 00 00 07 00 00 27 10 "
              "17 70 00");

    auto meta = sampleMeta();
    meta->tablet_type_name = "Signature Display";
    meta->nic_address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The point becomes 00 69 00 DC 00 00 02 00: x is 4.5 + 100 = 104.5, rounded up to 105, y is
    // 220, the time is 1000 - 1000 = 0 and the pressure is 512. The total 0x65 = 101 is 63 + 8 for
    // the point + 7 + 17 for the name + 6 for the NIC address.
    EXPECT_EQ(FssBytes::toHex(recordBytes(signature(meta, {{1000, 4.5f, 20.0f, 512}}))),
              "53 44 49 00 30 32 30 00 00 00 00 65 00 01 00 00 00 00 38 07 EA 03 05 0E 07 09 00 FA 01 00 00 00 00 "
              "00 C1 40 E0 B4 80 00 64 13 ED E0 B4 80 00 C8 06 A5 80 CF A0 60 00 00 7F FF 00 00 01 00 69 00 DC 00 00 "
              "02 00 00 1E 00 11 53 69 67 6E 61 74 75 72 65 20 44 69 73 70 6C 61 79 27 10 17 70 06 00 11 22 33 44 55");

    const auto encoded = encode_iso19794_7(signature(sampleMeta(), {}));
    EXPECT_EQ(encoded->format, "ISO 19794-7, Full Format, v1");
    const std::string text(encoded->data.begin(), encoded->data.end());
    EXPECT_EQ(text.back(), '\n');
}

TEST(IsoEncoder, ScalingValues)
{
    // The upper 5 bits hold the exponent plus 16 and the lower 11 bits the fraction in steps of
    // 1/2048. For 100 = 64 * 1.5625 the exponent is 6 + 16 = 22 and the fraction 0.5625 * 2048 =
    // 1152, which gives 0xB480. These values fit without rounding, so decoding can be compared for
    // exact equality.
    const std::pair<float, std::uint16_t> cases[] = {{100, 0xB480}, {200, 0xBC80},   {1000, 0xCFA0},
                                                     {1, 0x8000},   {32768, 0xF800}, {1.0f / 65536, 0x0000}};
    for (const auto& [v, s] : cases) {
        EXPECT_EQ(encode_scaling_value(v), s) << v;
        EXPECT_EQ(decode_scaling_value(s), v) << v;
    }
    // 32767.99 is just under 2 * 16384, so its fraction rounds up to 2048, one more than 11 bits
    // can hold. It is refused and not carried into the next exponent, although 32768 itself can be
    // encoded.
    EXPECT_EQ(failure([] { encode_scaling_value(32767.99f); }), "ISO: Fraction is out of boundaries: 2048");
    EXPECT_EQ(failure([] { encode_scaling_value(std::nanf("")); }),
              "ISO: Scaling value smaller than minimal possible: nan");
}

TEST(IsoEncoder, EveryRefusalWithItsText)
{
    // A case changes the sample metadata, the points, or both. Point values and the one-byte sizes
    // fail as std::runtime_error, while channel limits, scaling values and the final length check
    // fail as ISOEncoderException.
    const struct {
        const char* name;
        std::function<void(BiometricalMetaData&)> meta;
        // Coordinates are checked after the origin is added and the sum rounded. x = -100.6 gives
        // -0.6, rounds to -1 and appears unsigned as 4294967295; x = 5001.5 gives 5101.5, rounds
        // to 5102 and passes the maximum of 5101. Times are checked after subtracting the start
        // time, so 66536 becomes 65536, and 999 wraps around to 4294967295.
        std::vector<std::tuple<std::uint32_t, float, float, std::int32_t>> points;
        // Channel limits stop at 32767 although they take two bytes: 32768 is refused. The limit
        // applies to the sum, so a height of 32600 with the origin at 200 fails as 32800.
        std::string text;
    } cases[] = {
        {"x plus origin below zero",
         nullptr,
         {{1000, -100.6f, 0, 0}},
         "runtime: Pen value X: Value is outside of boundaries : 100 <= 4294967295 <= 5101"},
        {"x beyond the area",
         nullptr,
         {{1000, 5001.5f, 0, 0}},
         "runtime: Pen value X: Value is outside of boundaries : 100 <= 5102 <= 5101"},
        {"y beyond the area",
         nullptr,
         {{1000, 0, 1e30f, 0}},
         "runtime: Pen value Y: Value is outside of boundaries : 200 <= 4294967295 <= 1701"},
        {"a sample 65536 ms after the first",
         nullptr,
         {{1000, 0, 0, 0}, {66536, 0, 0, 0}},
         "runtime: Pen value T: Value is outside of boundaries : 0 <= 65536 <= 65535"},
        {"a sample before the start time",
         nullptr,
         {{999, 0, 0, 0}},
         "runtime: Pen value T: Value is outside of boundaries : 0 <= 4294967295 <= 65535"},
        {"pressure beyond force_max",
         [](auto& m) { m.force_max = 1023; },
         {{1000, 0, 0, 1024}},
         "runtime: Pen value F: Value is outside of boundaries : 0 <= 1024 <= 1023"},
        {"force_max 32768",
         [](auto& m) { m.force_max = 32768; },
         {},
         "ISO: not specified: Value to big to store inside two bytes: 32768"},
        {"origin x 40000",
         [](auto& m) { m.signing_area_pos.first = 40000; },
         {},
         "ISO: min value X: Value to big to store inside two bytes: 40000"},
        {"area y too high",
         [](auto& m) { m.signing_area_size.second = 32600; },
         {},
         "ISO: max value Y: Value to big to store inside two bytes: 32800"},
        {"origin not set",
         [](auto& m) {
             // Both coordinates are -1, yet the text names X, because the X limit is the first to
             // be refused.
             m.signing_area_pos = {-1, -1};
         },
         {},
         "ISO: min value X: Value to big to store inside two bytes: 4294967295"},
        {"type name of 256 bytes",
         [](auto& m) { m.tablet_type_name = std::string(256, 'a'); },
         {},
         "runtime: tablet_type_name size: Value is outside of boundaries : 0 <= 256 <= 255"},
        {"NIC of 256 bytes",
         [](auto& m) { m.nic_address.assign(256, 1); },
         {},
         "runtime: NIC address size to large to convert to byte: Value is outside of boundaries : 0 <= 256 <= 255"},
        {"dpmmx 0", [](auto& m) { m.dpmmx = 0; }, {}, "ISO: Scaling value smaller than minimal possible: 0"},
        {"dpmmx not set", [](auto& m) { m.dpmmx = -1; }, {}, "ISO: Scaling value smaller than minimal possible: -1"},
        {"dpmmy 40000", [](auto& m) { m.dpmmy = 40000; }, {}, "ISO: Scaling value larger than maximal possible: 40000"},
        {"time of 8 bytes",
         [](auto& m) { m.time_UTC_19794.pop_back(); },
         {},
         "ISO: Calculated biometrical data length is not equal to real length!"},
    };
    for (const auto& c : cases) {
        // A fresh sample for each case keeps one change from reaching the next case. A nullptr
        // entry is an empty std::function, and calling that would throw std::bad_function_call,
        // hence the test before the call.
        auto meta = sampleMeta();
        if (c.meta)
            c.meta(*meta);
        const auto data = signature(meta, c.points);
        EXPECT_EQ(failure([&] { encode_iso19794_7(data); }), c.text) << c.name;
    }
    // Data without metadata has to be refused by the encoder before it reads a field through the
    // null pointer.
    BiometricalSignatureData bare;
    EXPECT_EQ(failure([&] { encode_iso19794_7(bare); }), "ISO: Biometrical data has no meta data!");
}

TEST(IsoDecoder, ReadsBackWhatTheEncoderWrote)
{
    auto meta = sampleMeta();
    meta->tablet_type_name = "Signature Display";
    meta->nic_address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The fractions test the rounding after the origin is added: 20.4 + 200 gives 220, 1500.5 +
    // 200 gives 1701, and 0.49 + 100 gives 100.
    const auto data = signature(meta, {{1000, 4.5f, 20.4f, 5}, {1005, 5000.0f, 1500.5f, 32767}, {1010, 0.49f, 0, 0}});
    const auto encoded = encode_iso19794_7(data);
    const std::string text(encoded->data.begin(), encoded->data.end());

    RepresentationHeader header;
    const BiometricalSignatureData back = decode_iso19794_7(text, current, &header);
    ASSERT_EQ(back.points.size(), 3u);
    // Columns are x, y, time and pressure. Decoded coordinates keep the origin, so x = 4.5 comes
    // back as 105 and not as 5, and times count from the start of the signature.
    const float expected[3][4] = {{105, 220, 0, 5}, {5100, 1701, 5, 32767}, {100, 200, 10, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.points[i]->x, expected[i][0]) << i;
        EXPECT_EQ(back.points[i]->y, expected[i][1]) << i;
        EXPECT_EQ(back.points[i]->time, expected[i][2]) << i;
        EXPECT_EQ(back.points[i]->pressure, expected[i][3]) << i;
        // The record has no pen state channel. The points went in with state 0, and the decoder
        // gives them state 1.
        EXPECT_EQ(back.points[i]->state, 1) << i;
    }
    const BiometricalMetaData& m = *back.meta_data;
    EXPECT_EQ(m.dpmmx, 100);
    EXPECT_EQ(m.dpmmy, 100);
    EXPECT_EQ(m.signing_area_pos, meta->signing_area_pos);
    // The size is not stored itself; it follows from the channel limits, as 5101 - 100 = 5001 and
    // 1701 - 200 = 1501.
    EXPECT_EQ(m.signing_area_size, meta->signing_area_size);
    EXPECT_EQ(m.force_min, 0);
    EXPECT_EQ(m.force_max, 32767);
    EXPECT_EQ(m.tablet_type_name, "Signature Display");
    EXPECT_EQ(m.tablet_input_resolution, meta->tablet_input_resolution);
    EXPECT_EQ(m.nic_address, meta->nic_address);
    EXPECT_EQ(m.samples_per_second, 200.0f);
    // The start time is not part of the record, so it comes back as 0, which matches the relative
    // times of the points.
    EXPECT_EQ(m.start_time, 0u);
    EXPECT_EQ(m.time_UTC_19794, meta->time_UTC_19794);
    EXPECT_EQ(header.number_of_sample_points, 3u);
    // 48 bytes for the representation without points, plus 3 points of 4 channels with 2 bytes
    // each.
    EXPECT_EQ(header.representation_length, 48u + 24u);
    EXPECT_EQ(header.channels.size(), 4u);

    // The older extended-data layout: the signature number 0 reads as an empty version text.
    const BiometricalSignatureData old = decode_iso19794_7(text, "v2.3.0.192");
    // This layout yields no type name, NIC address or resolution, so the name becomes UNKNOWN and
    // the resolution falls back to the size of the signing area. The points do not depend on the
    // version.
    EXPECT_EQ(old.meta_data->tablet_type_name, "UNKNOWN");
    EXPECT_TRUE(old.meta_data->nic_address.empty());
    EXPECT_EQ(old.meta_data->tablet_input_resolution, meta->signing_area_size);
    EXPECT_EQ(old.points.size(), 3u);
}

TEST(IsoDecoder, EveryRefusalWithItsText)
{
    auto meta = sampleMeta();
    meta->tablet_type_name = "ab";
    const auto good = recordBytes(signature(meta, {{1000, 1, 2, 3}}));  // 68 + 8 + 2 = 78 bytes
    // The offsets patched below: 28 technology, 29-30 vendor, 31-32 type, 33 quality, 34-35
    // channel inclusion, 36 X, 43 Y, 50 T, 53 F, 58-60 point count, 61-68 the point, 69-70
    // extended length, 71 signature number, 72 name length, 73-74 the name, 75-78 resolution, 79
    // NIC length.
    ASSERT_EQ(good.size(), 80u);
    // Works on a copy, so the cases stay independent of each other and of their order.
    const auto changed = [&](std::function<void(std::vector<std::uint8_t>&)> change) {
        auto bytes = good;
        change(bytes);
        return textOf(bytes);
    };
    // Stores the new size, big-endian, in the record's length field. Without it a cut record would
    // be refused for its whole length before the decoder reached the part under test, as the "one
    // byte short" case shows with 79 bytes against a stored 80.
    const auto withLength = [](std::vector<std::uint8_t>& b) {
        b[8] = static_cast<std::uint8_t>(b.size() >> 24);
        b[9] = static_cast<std::uint8_t>(b.size() >> 16);
        b[10] = static_cast<std::uint8_t>(b.size() >> 8);
        b[11] = static_cast<std::uint8_t>(b.size());
    };
    const std::string tooSmall = "ISO: Data is corrupted. ISO data array is to small! ";
    const struct {
        const char* name;
        std::string text;
        std::string version;
        std::string error;
    } cases[] = {
        {"no bytes", "", current, tooSmall + "(Decoding general header)"},
        {"format", changed([](auto& b) { b[3] = 1; }), current,
         "ISO: Format identifier does not match: 1396984065 != 1396984064"},
        {"version", changed([](auto& b) { b[6] = '1'; }), current,
         "ISO: Version number does not match: 808595712 != 808595456"},
        {"one byte short", changed([](auto& b) { b.pop_back(); }), current,
         "ISO: Whole length does not match! Should be 79 and not 80"},
        {"two representations", changed([](auto& b) { b[13] = 2; }), current,
         "ISO: Number of representations is not 1 (only supported) but: 2"},
        {"representation header cut", changed([&](auto& b) {
             // The 36 bytes still include the channel inclusion field, but the check of the fixed
             // header asks for more. The cut to 40 bytes further down passes it.
             b.resize(36);
             withLength(b);
         }),
         current, tooSmall + "(representation header)"},
        {"technology", changed([](auto& b) { b[28] = 2; }), current,
         "ISO: Capture device tech id should be 1 but is:2"},
        {"vendor", changed([](auto& b) { b[30] = 7; }), current, "ISO: Capture device vendor id should be 0 but is:7"},
        {"type", changed([](auto& b) { b[31] = 1; }), current, "ISO: Capture device type id should be 0 but is:256"},
        {"quality", changed([](auto& b) { b[33] = 1; }), current, "ISO: Number of quality blocks should be 0 but is:1"},
        {"T preamble 0x81", changed([](auto& b) { b[50] = 0x81; }), current,
         "ISO: For channel inclusion code 256 preamble 129 is not supported"},
        {"X description cut", changed([&](auto& b) {
             // The X description takes bytes 36 to 42, so its preamble is there but its data is
             // cut. The code 32768 is 0x8000, the inclusion bit of X.
             b.resize(40);
             withLength(b);
         }),
         current, tooSmall + "(channel inclusion code 32768 data)"},
        {"F preamble cut", changed([&](auto& b) {
             // The record ends just before the F description at byte 53, so even its preamble is
             // missing. The code 64 is 0x40, the inclusion bit of F.
             b.resize(53);
             withLength(b);
         }),
         current, tooSmall + "(channel inclusion code 64 preamble)"},
        {"point count cut", changed([&](auto& b) {
             // The three-byte point count starts at 58, so its last byte is cut off.
             b.resize(60);
             withLength(b);
         }),
         current, tooSmall + "(representation_header.number_of_sample_points)"},
        {"body cut", changed([&](auto& b) {
             // The header ends at 61 and one point takes 8 bytes. The check asks for one byte
             // beyond the body, hence 61 + 8 + 1 = 70. With a claimed count of 0xFFFFFF the same
             // sum gives 134217782.
             b.resize(66);
             withLength(b);
         }),
         current, tooSmall + "(representation body), size correct: 70, size real: 66"},
        {"16 million points claimed", changed([&](auto& b) { b[58] = b[59] = b[60] = 0xFF; }), current,
         tooSmall + "(representation body), size correct: 134217782, size real: 80"},
        {"no channels, many points", changed([&](auto& b) {
             // With no channel included the count follows directly at byte 36. The size check
             // still reckons 2 bytes for each point: 39 + 2 * 16777215 + 1 = 33554470, so a huge
             // count is refused although its points would hold no values.
             b[34] = b[35] = 0;
             b.resize(36);
             b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0});
             withLength(b);
         }),
         current, tooSmall + "(representation body), size correct: 33554470, size real: 40"},
        {"extended length cut", changed([&](auto& b) {
             // 70 bytes just satisfy the body check, but only the first of the two extended length
             // bytes is left.
             b.resize(70);
             withLength(b);
         }),
         current, tooSmall + "(decode_extended_data)"},
        {"extended data longer than the record", changed([](auto& b) { b[70] = 0x20; }), current,
         tooSmall + "(decode_extended_data), additional size: 32, data left:9"},
        {"signature number", changed([](auto& b) { b[71] = 1; }), current,
         "ISO: Signature number is not zero! Signature number: 1"},
        {"type name beyond the end", changed([](auto& b) { b[72] = 20; }), current,
         "ISO: data_iso size to small to decode tablet_type: available size/needed size: 7/20"},
        {"resolution cut", changed([&](auto& b) { b[72] = 6; }), current,
         "ISO: data_iso size to small to decode tablet input resolution: available size/needed size:1/4"},
        {"NIC beyond the end", changed([](auto& b) { b[79] = 1; }), current,
         "ISO: data_iso size to small to decode nic: available size/needed size: 0/1"},
        {"NIC length missing", changed([&](auto& b) {
             // One byte less in the record and in the extended length (8 in place of 9) keeps both
             // lengths consistent, so the decoder gets as far as the missing NIC length.
             b.pop_back();
             b[70] = 8;
             withLength(b);
         }),
         current, "ISO: data_iso size to small to decode nic_size!"},
        {"old layout, version text cut", changed([](auto& b) { b[71] = 9; }), "2.3.0",
         tooSmall + "(decode_extended_data), version size: 9, data left:8"},
        {"old layout, version byte missing", changed([&](auto& b) {
             // An extended length of 0 is consistent with a record that ends at 71, but the older
             // layout still needs the byte that gives the size of its version text.
             b.resize(71);
             b[69] = b[70] = 0;
             withLength(b);
         }),
         "2.3.0", tooSmall + "(decode_extended_data), version size: 0, data left:0"},
        {"version 2.3.1", textOf(good), "2.3.1", "ISO: Can not decode! Version 2.3.1 is not supported"},
        {"version 2.3.3", textOf(good), "2.3.3", "ISO: Can not decode! Version 2.3.3 is not supported"},
        {"version 2.2.9", textOf(good), "2.2.9", "ISO: Can not decode! Version 2.2.9 is not supported"},
        {"version 2.3", textOf(good), "2.3",
         "ISO: Compared version string is longer than original version: compared/original: 3/2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { decode_iso19794_7(c.text, c.version); }), c.error) << c.name;

    // X and Y alone: time and pressure stay 0.
    auto xy = good;
    // Clears the F bit 0x40. Byte 34 is changed further down from 0xC1 to 0xC0, which clears the T
    // bit and leaves X and Y.
    xy[35] = 0x00;                                               // inclusion X | Y
    xy.erase(xy.begin() + 50, xy.begin() + 58);                  // the T and F descriptions
    // After the first erase the count is at 50 to 52 and the point starts at 53. X and Y take 4
    // bytes, and the next 4 are its T and F. The order of the two erases matters, as these offsets
    // hold only after the first.
    xy.erase(xy.begin() + 50 + 3 + 4, xy.begin() + 50 + 3 + 8);  // T and F of the one point
    const auto w = [&](std::vector<std::uint8_t>& b) {
        b[8] = 0;
        b[9] = 0;
        b[10] = static_cast<std::uint8_t>(b.size() >> 8);
        b[11] = static_cast<std::uint8_t>(b.size());
    };
    // The record is now 80 - 8 - 4 = 68 bytes long, and the whole-length check compares that with
    // this field.
    w(xy);
    xy[34] = 0xC0;
    const auto points = decode_iso19794_7(textOf(xy), current);
    ASSERT_EQ(points.points.size(), 1u);
    EXPECT_EQ(points.points[0]->x, 101);
    EXPECT_EQ(points.points[0]->y, 202);
    EXPECT_EQ(points.points[0]->time, 0u);
    EXPECT_EQ(points.points[0]->pressure, 0);
}

TEST(IsoPythonExchange, OurRecordsReadThereAndTheirsReadHere)
{
    // The fixed seed keeps the points the same from run to run. The order in which the three draws
    // of one point are made is up to the compiler, but the checks compare with the stored points
    // and so do not depend on it.
    std::mt19937 random(5);
    auto meta = sampleMeta();
    meta->tablet_type_name = "Signature Display \xC3\xA9";
    meta->nic_address = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    meta->force_max = 1023;
    std::vector<std::tuple<std::uint32_t, float, float, std::int32_t>> points;
    for (int i = 0; i < 700; ++i)
        points.emplace_back(1000 + 5 * i, static_cast<float>(random() % 50010) / 10.0f,
                            static_cast<float>(random() % 15010) / 10.0f, static_cast<std::int32_t>(random() % 1024));
    const auto data = signature(meta, points);
    const auto encoded = encode_iso19794_7(data);
    const QJsonObject r = readWithPython(std::string(encoded->data.begin(), encoded->data.end()));

    EXPECT_EQ(r.value("format_identifier").toString(), "53444900");
    EXPECT_EQ(r.value("version_number").toString(), "30323000");
    EXPECT_EQ(r.value("record_length").toInt(), r.value("size").toInt());
    // 15 + 48 bytes of headers, 8 for each point, 7 fixed bytes of extended data, 20 bytes of name
    // (the last character takes two) and 6 of NIC address.
    EXPECT_EQ(r.value("record_length").toInt(), 63 + 8 * 700 + 7 + 20 + 6);
    EXPECT_EQ(r.value("representation_length").toInt(), 48 + 8 * 700);
    EXPECT_EQ(r.value("representations").toInt(), 1);
    EXPECT_EQ(r.value("time").toString(), "07EA03050E070900FA");
    // X 0x8000, Y 0x4000, T 0x0100 and F 0x0040.
    EXPECT_EQ(r.value("channel_inclusion").toInt(), 0xC140);
    const QJsonArray channels = r.value("channels").toArray();
    ASSERT_EQ(channels.size(), 4);
    EXPECT_EQ(channels[0].toObject().value("scaling_value").toDouble(), 100.0);
    EXPECT_EQ(channels[0].toObject().value("min").toInt(), 100);
    EXPECT_EQ(channels[0].toObject().value("max").toInt(), 5101);
    EXPECT_EQ(channels[1].toObject().value("max").toInt(), 1701);
    EXPECT_EQ(channels[2].toObject().value("scaling_value").toDouble(), 1000.0);
    EXPECT_EQ(channels[3].toObject().value("max").toInt(), 1023);
    const QJsonArray body = r.value("points").toArray();
    ASSERT_EQ(body.size(), 700);
    for (int i = 0; i < 700; ++i) {
        const auto& [t, x, y, f] = points[i];
        const QJsonArray p = body[i].toArray();
        // The largest x drawn is 5000.9, which gives 5100.9 and rounds to 5101, still within the
        // channel maximum.
        EXPECT_EQ(p[0].toInt(), static_cast<int>(std::round(x + 100.0f))) << i;
        EXPECT_EQ(p[1].toInt(), static_cast<int>(std::round(y + 200.0f))) << i;
        EXPECT_EQ(p[2].toInt(), static_cast<int>(t - 1000)) << i;
        EXPECT_EQ(p[3].toInt(), f) << i;
    }
    const QJsonObject ext = r.value("extended").toObject();
    EXPECT_EQ(ext.value("signature_number").toInt(), 0);
    // The script reports the two bytes C3 A9 as two separate characters, and toLatin1() turns them
    // back into bytes. The name therefore passes through as bytes, without a change of character
    // set.
    EXPECT_EQ(ext.value("tablet_type_name").toString().toLatin1(), QByteArray("Signature Display \xC3\xA9"));
    EXPECT_EQ(ext.value("resolution").toArray(), (QJsonArray{10000, 6000}));
    EXPECT_EQ(ext.value("nic").toString(), "DEADBEEF0001");
    EXPECT_EQ(r.value("trailing").toInt(), 0);

    // Records the Python writer makes, in both layouts, decoded here.
    for (const char* layout : {"current", "2.3.0"}) {
        QJsonArray spec;
        for (int i = 0; i < 50; ++i)
            spec.append(QJsonArray{100 + i, 300 + 2 * i, 5 * i, i * 7 % 1024});
        const QJsonObject record{{"layout", layout},
                                 {"time", "07EA0C1F173B3B03E7"},
                                 {"dpmm", QJsonArray{200, 50}},
                                 {"x", QJsonArray{100, 9000}},
                                 {"y", QJsonArray{300, 4000}},
                                 {"f", QJsonArray{0, 1023}},
                                 {"points", spec},
                                 {"tablet_type_name", "STU-540"},
                                 {"resolution", QJsonArray{-2, 32767}},
                                 {"nic", "00AABBCCDDEE"},
                                 {"writer_version", "2.3.0.192"}};
        const QString path = TestEnv::root() + "/spec.json";
        TestEnv::writeFile(path, QJsonDocument(record).toJson());
        QByteArray text, err;
        ASSERT_EQ(TestEnv::run("python3", {reader, "write", path}, &text, 60000, &err), 0) << err.toStdString();
        const bool old = std::string(layout) == "2.3.0";
        const BiometricalSignatureData back = decode_iso19794_7(text.toStdString(), old ? "v2.3.0.192" : current);
        ASSERT_EQ(back.points.size(), 50u) << layout;
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(back.points[i]->x, 100 + i);
            EXPECT_EQ(back.points[i]->y, 300 + 2 * i);
            EXPECT_EQ(back.points[i]->time, static_cast<std::uint32_t>(5 * i));
            EXPECT_EQ(back.points[i]->pressure, i * 7 % 1024);
        }
        const BiometricalMetaData& m = *back.meta_data;
        EXPECT_EQ(m.dpmmx, 200);
        EXPECT_EQ(m.dpmmy, 50);
        EXPECT_EQ(m.signing_area_pos, std::make_pair(100, 300));
        // Again maximum less minimum: 9000 - 100 and 4000 - 300.
        EXPECT_EQ(m.signing_area_size, std::make_pair(8900, 3700));
        EXPECT_EQ(m.force_max, 1023);
        if (old) {
            EXPECT_EQ(m.tablet_type_name, "UNKNOWN");
            EXPECT_EQ(m.tablet_input_resolution, std::make_pair(8900, 3700));
        } else {
            EXPECT_EQ(m.tablet_type_name, "STU-540");
            // The -2 in the specification is written as FF FE, which the decoder takes as 65534.
            EXPECT_EQ(m.tablet_input_resolution, std::make_pair(65534, 32767)) << "read as unsigned 16-bit values";
            EXPECT_EQ(FssBytes::toHex(std::vector<std::uint8_t>(m.nic_address.begin(), m.nic_address.end())),
                      "00 AA BB CC DD EE");
        }
    }
}

// `padtool iso encode tests/fixtures/iso/sample.json`, then `padtool iso decode`.
TEST(IsoPadtool, EncodesTheSampleAndPrintsItBack)
{
    const QString padtool = QStringLiteral(ZENTREL_BINARY_DIR "/tools/padtool");
    QByteArray text, err;
    ASSERT_EQ(TestEnv::run(padtool, {"iso", "encode", ZENTREL_SOURCE_DIR "/tests/fixtures/iso/sample.json"}, &text,
                           60000, &err),
              0)
        << err.toStdString();
    const QString path = TestEnv::root() + "/rec.b64";
    TestEnv::writeFile(path, text);
    QByteArray out;
    ASSERT_EQ(TestEnv::run(padtool, {"iso", "decode", "--version", "2.6.14.469", path}, &out, 60000, &err), 0)
        << err.toStdString();
    // The lines are searched for singly, so other output between them does no harm. The 285 bytes
    // are 63 + 8 * 24 points + 7 + 17 for the name + 6 for the NIC address.
    for (const char* line : {"record: 285 bytes, ISO 19794-7, Full Format, v1, read as version 2.6.14.469\n",
                             "capture time (UTC): 2026-03-05 14:07:09.250\n",
                             "channel X: preamble 0xE0 scaling 0xB480 (100) min 100 max 5101\n", "sample points: 24\n",
                             "  tablet_type_name: Signature Display\n", "  nic_address: 001122334455\n",
                             "points (time x y pressure):\n  0 500 500 0\n"})
        EXPECT_TRUE(out.contains(line)) << line << "\n" << out.toStdString();
    // Reads the same text with the Python script, so the point count does not rest on padtool
    // reading its own output.
    EXPECT_EQ(readWithPython(text.toStdString()).value("number_of_sample_points").toInt(), 24);

    EXPECT_EQ(TestEnv::run(padtool, {"iso", "decode", "--version", "2.3.1", path}, &out, 60000, &err), 1);
    // The last line: start-up may log before it (the GUI language).
    EXPECT_TRUE(err.endsWith("\npadtool: Can not decode! Version 2.3.1 is not supported\n") ||
                err == "padtool: Can not decode! Version 2.3.1 is not supported\n")
        << err.toStdString();
}
