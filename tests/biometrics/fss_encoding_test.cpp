// The container's low-level encodings: LEB128 varints, the bit-packed arrays, the Base64
// and hex text forms, and the byte queue under them.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "FssBytes.h"
#include "biometrics/fss/BitPacker.h"
#include "biometrics/fss/number_text.h"
#include "biometrics/fss/packed_array.h"
#include "biometrics/fss/text_codecs.h"
#include "biometrics/fss/varint.h"

using namespace florentis;
using FssBytes::hexOf;
using FssBytes::queueOf;

TEST(FssVarint, WritesAndReadsLeb128)
{
    // Seven bits go in each byte, lowest group first, and the top bit says that another byte
    // follows. 300 is binary 10 0101100, so the low group 2C becomes AC and the rest is 02. Nine
    // groups cover 63 bits, so the largest value needs a tenth byte holding just bit 63.
    const struct {
        std::uint64_t value;
        const char* bytes;
    } cases[] = {{0, "00"},
                 {127, "7F"},
                 {128, "80 01"},
                 {300, "AC 02"},
                 {4294967295u, "FF FF FF FF 0F"},
                 {~0ull, "FF FF FF FF FF FF FF FF FF 01"}};
    for (const auto& c : cases) {
        byte_queue q;
        write_varint(q, c.value);
        EXPECT_EQ(hexOf(q), c.bytes) << c.value;
        std::uint64_t back = 0;
        EXPECT_TRUE(read_varint(q, back));
        EXPECT_EQ(back, c.value);
        EXPECT_TRUE(q.empty());
    }
}

TEST(FssVarint, ReportsCutOffValuesAndDropsBitsBeyond64)
{
    std::uint64_t value = 0;
    // Both bytes announce a successor that never comes. The read fails, yet the two bytes are gone
    // from the queue, so a failed read cannot be retried from the same place.
    auto cut = queueOf("80 80");
    EXPECT_FALSE(read_varint(cut, value));
    EXPECT_TRUE(cut.empty());

    // Eleven continuation groups: the bits past bit 63 are dropped, the value is still read.
    auto longer = queueOf("FF FF FF FF FF FF FF FF FF FF 7F 05");
    EXPECT_TRUE(read_varint(longer, value));
    EXPECT_EQ(value, ~0ull);
    // Reading stops at 7F, the first byte with its top bit clear, so the 05 behind it stays for
    // the next reader.
    EXPECT_EQ(hexOf(longer), "05");

    std::uint32_t low = 0;
    // Five full groups and a 1 make 36 one bits. The 32-bit reader keeps the low 32 and still
    // reports success rather than an overflow.
    auto wide = queueOf("FF FF FF FF FF 01");
    EXPECT_TRUE(read_varint32(wide, low));
    EXPECT_EQ(low, 0xFFFFFFFFu);
}

TEST(FssPackedArray, SignedBitWidth)
{
    // The width is the shortest two's complement form, sign bit included: 2 needs 010 and so 3
    // bits, -2 fits in 10, and 0 and -1 take a single bit.
    const std::pair<std::int32_t, unsigned> cases[] = {{0, 1},  {1, 2},  {2, 3},          {3, 3},         {-1, 1},
                                                       {-2, 2}, {-3, 3}, {INT32_MIN, 32}, {INT32_MAX, 32}};
    for (const auto& [x, width] : cases)
        EXPECT_EQ(signed_bit_width(x), width) << x;
}

TEST(FssPackedArray, PacksThePublishedVectors)
{
    // The layout is count, first value, width of the run fields, width of the differences, number
    // of packed bytes, then the bits. A run field of n >= 0 means one difference repeated n + 1
    // times; a negative n means 1 - n differences written out. For 10, 11, 12, 12, 12 the
    // differences are 1, 1, 0, 0, packed as 01 01 01 00, which is 54. For 1, 2, 4, 7, 11 the field
    // 101 is -3, so four differences of 4 bits follow.
    const struct {
        std::vector<std::uint32_t> values;
        const char* bytes;
    } cases[] = {
        {{}, "00"},
        {{7}, "01 07"},
        {{10, 11}, "02 0A 01 02 01 20"},
        {{10, 11, 12, 12, 12}, "05 0A 02 02 01 54"},
        {{100, 100, 100, 100}, "04 64 03 01 01 40"},
        {{1, 2, 4, 7, 11}, "05 01 03 04 03 A2 46 80"},
        {{0, 5, 5, 5, 9}, "05 00 02 04 03 15 01 00"},
    };
    for (const auto& c : cases) {
        byte_queue q;
        pack_u32_array(c.values.data(), c.values.size(), q);
        EXPECT_EQ(hexOf(q), c.bytes);
        // The old element must vanish when values are unpacked, and must survive when the count is
        // 0.
        std::vector<std::uint32_t> back{99};
        ASSERT_EQ(unpack_u32_array(q, back), 0) << c.bytes;
        if (c.values.empty())
            EXPECT_EQ(back, std::vector<std::uint32_t>{99}) << "a count of 0 leaves the array alone";
        else
            EXPECT_EQ(back, c.values);
    }
}

TEST(FssPackedArray, RoundTripsRunsLiteralsAndWrapAround)
{
    // The fixed seed gives the same arrays on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::vector<std::uint32_t>> arrays = {
        {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},            // differences that wrap around 32 bits
        {0x80000000u, 0x7FFFFFFFu, 0x80000000u, 1},  // the widest differences
        {5, 5, 5, 6, 7, 8, 8, 8, 8, 1, 2, 3, 3},
    };
    for (int n = 0; n < 300; ++n) {
        std::vector<std::uint32_t> values(random() % 400);
        std::uint32_t v = random(), step = random() % 7;
        for (auto& x : values) {
            // The step changes for about one value in five, so equal differences form runs between
            // stretches of varied ones. A third of the changes take a full 32-bit step, which
            // makes the unsigned sum wrap.
            if (random() % 5 == 0)
                step = random() % 3 == 0 ? random() : random() % 9;
            x = v += step;
        }
        arrays.push_back(values);
    }
    for (const auto& values : arrays) {
        byte_queue q;
        pack_u32_array(values.data(), values.size(), q);
        std::vector<std::uint32_t> back;
        ASSERT_EQ(unpack_u32_array(q, back), 0);
        if (!values.empty()) {
            EXPECT_EQ(back, values);
        }
        // Unpacking must also consume the padding bits of the last byte, or whatever follows the
        // array in a container would be read from the wrong place.
        EXPECT_TRUE(q.empty());
    }
}

TEST(FssPackedArray, RefusesInputThatCannotHoldItsCount)
{
    // Each text is a whole packed array; all must fail without reading past their end or
    // allocating what the count claims.
    const char* bad[] = {
        "",                               // no count
        "02",                             // no first value
        "02 0A 01",                       // fewer than 3 bytes where the widths must follow
        "02 0A 01 02 05 20",              // 5 packed bytes announced, 1 there
        "02 0A 00 02 01 20",              // run width 0
        "02 0A 01 21 01 20",              // difference width 33
        "FF FF FF FF 0F 00 20 20 01 00",  // 2^32 - 1 values claimed
        "10 0A 01 02 01 20",              // 16 values, bits for 2
    };
    for (const char* hex : bad) {
        auto q = queueOf(hex);
        std::vector<std::uint32_t> values;
        EXPECT_EQ(unpack_u32_array(q, values), 1) << hex;
        // Capacity is checked instead of size because it also reveals memory reserved for a false
        // count and then left unused.
        EXPECT_LE(values.capacity(), 64u) << hex;
    }
    // A long run is fine: 1000 equal differences come from a few bytes.
    std::vector<std::uint32_t> ramp(1000);
    for (std::uint32_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 3 * i;
    byte_queue q;
    pack_u32_array(ramp.data(), ramp.size(), q);
    // The 999 differences of 3 fit one run: 998 in 11 bits and 3 in 3 bits make 2 packed bytes.
    // With 2 bytes of count, the first value, two widths and the byte count, that is 8 bytes.
    EXPECT_LT(q.count(), 12u);
    std::vector<std::uint32_t> back;
    ASSERT_EQ(unpack_u32_array(q, back), 0);
    EXPECT_EQ(back, ramp);
}

TEST(FssBitPacker, WritesAndReadsFieldsAcrossWordBoundaries)
{
    byte_queue q;
    BitPacker writer(q);
    const std::pair<std::uint32_t, unsigned> fields[] = {{1, 1},    {0x5, 3},         {0xABCDE, 20}, {0x3FF, 10},
                                                         {0x12, 7}, {0xFFFFFFFF, 32}, {0, 32},       {0x2, 2}};
    for (const auto& [v, w] : fields)
        writer.write(v, w);
    // The fields add up to 107 bits, so the last 3 bits fill no whole byte. The flush pads them to
    // complete the 14th byte, which the count below relies on.
    writer.flush();
    EXPECT_EQ(q.count(), (1 + 3 + 20 + 10 + 7 + 32 + 32 + 2 + 7) / 8);
    BitPacker reader(q);
    for (const auto& [v, w] : fields)
        EXPECT_EQ(reader.read_unsigned(w), v) << w;
    // Reading all fields leaves 5 padding bits, which does not count as exhausted. Asking for 16
    // more goes past the end and sets the state.
    EXPECT_FALSE(reader.exhausted());
    reader.read_unsigned(16);
    EXPECT_TRUE(reader.exhausted());

    byte_queue s;
    BitPacker sw(s);
    // The cast value has all its upper bits set, but only the low 3, 101, belong to the field.
    // Reading INT32_MIN back intact shows that the rest did not spill into its neighbour.
    sw.write(static_cast<std::uint32_t>(-3), 3);
    sw.write(static_cast<std::uint32_t>(INT32_MIN), 32);
    sw.flush();
    BitPacker sr(s);
    EXPECT_EQ(sr.read_signed(3), -3);
    EXPECT_EQ(sr.read_signed(32), INT32_MIN);
}

namespace {

// The length comes from the string object, so zero bytes in the input are encoded like any others.
std::string fssBase64(const std::string& bytes)
{
    text_builder out;
    base64_to_text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
    return out.text();
}

}  // namespace

TEST(FssBase64Text, LinesOfNineteenGroupsEndInCrLfAndTheTailFollows)
{
    const std::string s57(57, 'x'), s58(58, 'x');
    const std::string line57 = std::string(76, 'e');
    // Whole groups of three bytes come first and end in CR LF; one or two leftover bytes follow as
    // a padded group with no line end. The line end is written even when there is no whole group
    // before the tail, but empty input gives no text.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"abc", "YWJj\r\n"},
        {std::string(1, '\0'), "\r\nAA=="},
        {"ab", "\r\nYWI="},
        {"\x46\x53\x63\xAB\x01\x1A\x04\x03\x61\x62\x63", "RlNjqwEaBANh\r\nYmM="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fssBase64(c.bytes), c.text);

    const std::string t57 = fssBase64(s57);
    // 57 bytes are 19 groups, or 76 characters. The full line ends in CR LF and the end of the
    // groups adds another, which gives 80.
    ASSERT_EQ(t57.size(), 80u);
    EXPECT_EQ(t57.substr(76), "\r\n\r\n");
    const std::string t58 = fssBase64(s58);
    EXPECT_EQ(t58.substr(0, 80), t57);
    EXPECT_EQ(t58.substr(80), "eA==");

    std::vector<std::uint8_t> back{1, 2, 3};
    base64_from_text(t58.c_str(), t58.size(), back);
    EXPECT_EQ(std::string(back.begin(), back.end()), s58);
    // Two characters carry 12 bits, 000000 000001. The first 8 make the byte 00 and the last 4 are
    // dropped; missing padding is accepted.
    base64_from_text("AB", 2, back);
    EXPECT_EQ(FssBytes::toHex(back), "00");
    base64_from_text(static_cast<const char*>(nullptr), 0, back);
    EXPECT_EQ(FssBytes::toHex(back), "00") << "no text leaves the output alone";

    const std::u16string wide = u"RlNjqwEaBANh\r\nYmM=";
    base64_from_text(wide.c_str(), wide.size(), back);
    EXPECT_EQ(FssBytes::toHex(back), "46 53 63 AB 01 1A 04 03 61 62 63");
}

TEST(FssHexText, ReadsPairsUntilTheCountANulOrANonDigit)
{
    std::uint8_t out[8] = {};
    // The count goes in as the room in the output and comes back as the bytes written, so it must
    // be set again before each call.
    std::size_t count = 8;
    const char* text = "4653";
    EXPECT_EQ(hex_from_text(text, out, count), text + 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0], 0x46);
    EXPECT_EQ(out[1], 0x53);
    count = 8;
    const char* bad = "4G";
    // A pair with a bad second digit is not consumed at all: the result points at the 4, not at
    // the G.
    EXPECT_EQ(hex_from_text(bad, out, count), bad);
    EXPECT_EQ(count, 0u);
    count = 1;
    const char16_t* wide = u"abCD";
    // Room for one byte stops the reading after "ab", with "CD" left over.
    EXPECT_EQ(hex_from_text(wide, out, count), wide + 2);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(hex_to_text<char>(out, 1), "AB");
}

TEST(FssNumberText, ParsesIntegersHexAndFloats)
{
    std::int32_t i = 0;
    std::uint32_t u = 0;
    double d = 0;
    const char* t = "  -0x1F rest";
    // The result points at the first character not consumed, after leading blanks, the sign and
    // the 0x prefix have been taken.
    EXPECT_STREQ(parse_int_text(t, i), " rest");
    EXPECT_EQ(i, -31);
    EXPECT_STREQ(parse_uint_text("42abc", u), "abc");
    EXPECT_EQ(u, 42u);
    EXPECT_STREQ(parse_double_text(" 2.5e1x", d), "x");
    EXPECT_EQ(d, 25.0);
    // Without a number the text is handed back from its start and the value is set to 0, replacing
    // the 25 from the call before. Callers detect failure by the unmoved pointer.
    EXPECT_STREQ(parse_double_text("abc", d), "abc");
    EXPECT_EQ(d, 0.0);
    const char16_t* w = u" +17;";
    EXPECT_EQ(parse_int_text(w, i), w + 4);
    EXPECT_EQ(i, 17);
    EXPECT_EQ(parse_uint_text(static_cast<const char*>(nullptr), u), nullptr);
    EXPECT_EQ(u, 0u);
}

TEST(FssByteQueue, KeepsOrderAcrossChunksAndRecords)
{
    byte_queue q(4);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 50; ++i) {
        q.put(static_cast<std::uint8_t>(i));
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    q.put_u16le(0x1234);
    q.put_u32le(0xA1B2C3D4);
    // 50 single bytes, 2 for the 16-bit value and 4 for the 32-bit one.
    EXPECT_EQ(q.count(), 56u);
    std::uint8_t first[10];
    ASSERT_TRUE(q.get(first, 10));
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + 10),
              std::vector<std::uint8_t>(expected.begin(), expected.begin() + 10));
    EXPECT_FALSE(q.get(nullptr, 47)) << "more than is left consumes nothing";
    EXPECT_EQ(q.count(), 46u);
    // A null destination discards bytes. Dropping 40 of the 46 leaves exactly the 6 bytes of the
    // two integers.
    ASSERT_TRUE(q.get(nullptr, 40));
    std::uint16_t h = 0;
    std::uint32_t w = 0;
    ASSERT_TRUE(q.get_u16le(h));
    ASSERT_TRUE(q.get_u32le(w));
    EXPECT_EQ(h, 0x1234);
    EXPECT_EQ(w, 0xA1B2C3D4u);
    EXPECT_FALSE(q.get_u16le(h));

    byte_queue a = queueOf("01 02 03");
    std::stringstream file;
    ASSERT_TRUE(a.write_record(file));
    const std::string written = file.str();
    // A record is its length as four bytes, lowest first, followed by the content.
    EXPECT_EQ(FssBytes::toHex(std::vector<std::uint8_t>(written.begin(), written.end())), "03 00 00 00 01 02 03");
    byte_queue b;
    ASSERT_TRUE(b.read_record(file));
    EXPECT_EQ(hexOf(b), "01 02 03");
    // The length says 0x7FFFFFFF, but one byte follows. That byte still lands in the queue, so the
    // return value, not the queue's content, tells whether a record is complete.
    std::stringstream shortRecord(std::string("\xFF\xFF\xFF\x7F\x01", 5));
    byte_queue c;
    EXPECT_FALSE(c.read_record(shortRecord)) << "a length beyond the input fails after the bytes there are";
    EXPECT_EQ(hexOf(c), "01");
}
