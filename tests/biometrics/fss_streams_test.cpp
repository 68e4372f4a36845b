// Payloads of the typed streams: what encode writes and what decode accepts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "FssBytes.h"
#include "biometrics/fss/blob_type_stream.h"
#include "biometrics/fss/dependency_stream.h"
#include "biometrics/fss/eseal_dsp_stream.h"
#include "biometrics/fss/ltime_stream.h"
#include "biometrics/fss/metric_stream.h"
#include "biometrics/fss/nic_stream.h"
#include "biometrics/fss/stream_store.h"
#include "biometrics/fss/stroke_stream.h"
#include "biometrics/fss/u32_arr_stream.h"
#include "biometrics/fss/utf8_stream.h"
#include "biometrics/fss/xy_min_max_stream.h"

using namespace florentis;
using namespace florentis::signature;
using FssBytes::hexOf;
using FssBytes::queueOf;

namespace {

// Returns the payload as hex text, so expected bytes can be read straight off the tables. EXPECT
// is used because ASSERT cannot return from a function with a result; a failed encode is recorded
// and the bytes written so far are still compared.
std::string encoded(const stream& s)
{
    byte_queue q;
    EXPECT_EQ(s.encode(q), 0);
    return hexOf(q);
}

std::string dumped(const stream& s)
{
    std::ostringstream out;
    s.dump(out);
    return out.str();
}

}  // namespace

TEST(FssTextStream, EncodesEachUtf16UnitOnItsOwn)
{
    const struct {
        std::optional<std::u16string> value;
        const char* bytes;
    } cases[] = {
        {u"abc", "03 61 62 63"},
        {u"\u00E9", "02 C3 A9"},
        {u"\u20AC", "03 E2 82 AC"},
        {u"\U0001F600", "06 ED A0 BD ED B8 80"},  // a surrogate pair: two 3-byte sequences
        {u"", "00"},
        {std::nullopt, "00"},
    };
    for (const auto& c : cases) {
        utf8_stream s(26);
        s.set_value(c.value);
        EXPECT_EQ(encoded(s), c.bytes);
        utf8_stream back(26);
        auto q = queueOf(c.bytes);
        ASSERT_EQ(back.decode(q), 0) << c.bytes;
        // Null and empty text share the payload 00, so the difference is lost on the way back and
        // both have to be expected as null.
        if (c.value && !c.value->empty())
            EXPECT_EQ(back.value(), c.value);
        else
            EXPECT_FALSE(back.value().has_value()) << "00 decodes as null";
    }
}

TEST(FssTextStream, DecodeRejectsShortInputAndSkipsStrayBytes)
{
    // The second and third rows fail for different reasons: 02 C3 runs out of payload, while 01 C3
    // delivers its announced byte but the lead C3 still needs another one.
    const struct {
        const char* bytes;
        int result;
        std::u16string value;
    } cases[] = {
        {"", 1, u""},
        {"02 C3", 1, u""},               // fewer bytes than announced
        {"01 C3", 1, u""},               // a two-byte sequence cut off
        {"02 E2 82", 1, u""},            // a three-byte sequence cut off
        {"02 80 41", 0, u"A"},           // a stray continuation byte
        {"05 F0 9F 98 80 41", 0, u"A"},  // a 4-byte lead and its continuation bytes are skipped
        {"03 61 62 63 FF", 0, u"abc"},   // bytes after the text stay unread
    };
    for (const auto& c : cases) {
        utf8_stream s(22);
        auto q = queueOf(c.bytes);
        EXPECT_EQ(s.decode(q), c.result) << c.bytes;
        if (c.result == 0) {
            // None of the expected texts is <null>, so a successful decode that leaves the value
            // null fails here instead of passing as empty text.
            EXPECT_EQ(s.value().value_or(u"<null>"), c.value) << c.bytes;
        }
    }
    utf8_stream s(22);
    s.set_value(u"\u00E9t\u00E9");
    EXPECT_EQ(dumped(s), "value=\"\xC3\xA9t\xC3\xA9\"\n");
    s.set_value(std::nullopt);
    EXPECT_EQ(dumped(s), "value=<null>\n");
}

TEST(FssArrayStream, EncodingsZeroOneAndTwo)
{
    // Each payload starts with the encoding and the count. Encoding 0 stores four bytes per value,
    // low byte first, so 256 is 00 01 00 00. Encoding 1 stores seven bits per byte with the high
    // bit meaning more follows, so 256 is 80 02, that is 0 + (2 << 7).
    const struct {
        std::uint32_t encoding;
        std::vector<std::uint32_t> values;
        const char* bytes;
    } cases[] = {
        {0, {1, 256}, "00 02 01 00 00 00 00 01 00 00"},
        {1, {1, 256}, "01 02 01 80 02"},
        {2, {10, 11}, "02 02 0A 01 02 01 20"},
        {0, {}, "00 00"},
    };
    for (const auto& c : cases) {
        u32_arr_stream s(6, c.encoding, static_cast<std::uint32_t>(c.values.size()));
        for (std::uint32_t i = 0; i < c.values.size(); ++i)
            s.set_value(i, c.values[i]);
        EXPECT_EQ(encoded(s), c.bytes);
        // Built with encoding 7, which no row uses, so the encoding checked below can only have
        // come from the payload.
        u32_arr_stream back(6, 7);
        auto q = queueOf(c.bytes);
        ASSERT_EQ(back.decode(q), 0);
        EXPECT_EQ(back.encoding(), c.encoding);
        EXPECT_EQ(back.values(), c.values);
    }
    u32_arr_stream odd(6, 3, 1);
    byte_queue q;
    EXPECT_EQ(odd.encode(q), 1) << "an unknown encoding cannot be written";
}

TEST(FssArrayStream, DecodeBoundsCountsByTheBytesLeft)
{
    // In the fifth row the count 80 80 80 80 04 is 4 << 28 = 2^30. Four times that is 0 modulo
    // 2^32, so a size computed in 32 bits would fit into any number of remaining bytes. The bound
    // has to hold without that product wrapping.
    const char* bad[] = {
        "",                               // no encoding
        "00",                             // no count
        "00 02 01 00 00 00",              // two values announced, four bytes left
        "00 FF FF FF FF 0F",              // 4 x count wraps in 32 bits: refused, not allocated
        "00 80 80 80 80 04 00 00 00 00",  // 4 x 2^30 = 2^32: the same in 64 bits
        "01 FF FF FF FF 0F 01",           // a count far beyond the bytes left
        "01 03 01 02",                    // a missing varint
        "02 02 0A",                       // packed: widths missing
        "05 00",                          // unknown encoding
    };
    for (const char* hex : bad) {
        u32_arr_stream s(8);
        auto q = queueOf(hex);
        EXPECT_EQ(s.decode(q), 1) << hex;
        // The small capacity shows that a refused count was not used to reserve memory first.
        EXPECT_LE(s.values().capacity(), 16u) << hex;
    }
    u32_arr_stream s(8);
    auto extra = queueOf("01 01 05 AA");
    EXPECT_EQ(s.decode(extra), 0) << "bytes after the varints are ignored";
    EXPECT_EQ(s.values(), std::vector<std::uint32_t>{5});
}

TEST(FssBlobStreams, TypedBlobsTimesAndAddresses)
{
    blob_type_stream typed(2);
    typed.set_type(5);
    typed.set_bytes(FssBytes::fromHex("AA BB"));
    EXPECT_EQ(encoded(typed), "05 02 AA BB");
    // Type 0 is written alone; neither a length nor the bytes set above follow it.
    typed.set_type(0);
    EXPECT_EQ(encoded(typed), "00");
    // The length announces three bytes and only two are left.
    auto bad = queueOf("05 03 AA BB");
    EXPECT_EQ(typed.decode(bad), 1);
    // Type 0 also ends decoding: the 17 17 behind it is not taken as a length or as data, and the
    // blob comes back empty.
    auto zero = queueOf("00 17 17");
    EXPECT_EQ(typed.decode(zero), 0);
    EXPECT_TRUE(typed.bytes().empty());

    blob_stream blob(61);
    auto exact = queueOf("02 01 02");
    EXPECT_EQ(blob.decode(exact), 0);
    auto longer = queueOf("01 01 02");
    EXPECT_EQ(blob.decode(longer), 1) << "the length must fill the payload";

    // The payload is the time as a varint, then the offset as two bytes, low byte first: -60 is
    // 0xFFC4, hence C4 FF. Nothing may follow the offset, as the trailing 00 below shows.
    ltime_stream t(24);
    t.set(1, 0, -60);
    EXPECT_EQ(encoded(t), "01 C4 FF");
    auto trailing = queueOf("01 C4 FF 00");
    EXPECT_EQ(t.decode(trailing), 1);
    // Five continuation bytes put the final 1 at bit 35, a time that does not fit in 32 bits; 3C
    // 00 is the offset 60.
    auto good = queueOf("80 80 80 80 80 01 3C 00");
    ASSERT_EQ(t.decode(good), 0);
    EXPECT_EQ(t.localtime(), 1ull << 35);
    EXPECT_EQ(t.offset(), 60);

    nic_stream nic;
    // The queue holds records of one length byte and that many address bytes. The text is their
    // hex digits, joined by semicolons.
    nic.set_from_queue(queueOf("06 00 11 22 33 44 55 02 AA BB"));
    EXPECT_EQ(nic.nic_text(), u"001122334455;AABB");
    nic.set_from_queue(queueOf("00 01 CC 05 01"));
    EXPECT_EQ(nic.nic_text(), u";CC") << "an empty record adds only its separator; a cut-off one ends the text";
    nic.set_from_queue(byte_queue());
    EXPECT_EQ(nic.nic_text(), u"");
    EXPECT_EQ(encoded(nic), "00");
}

TEST(FssMetricStreams, SettersKeepMinAndOriginAtZero)
{
    metric_stream m(5);
    // The 7 and the 9 are dropped: set_all stores 0 for min and origin. Further down set_min(4)
    // also leaves 0, but set_origin(9) does store its value, so origin is zero only until that
    // setter is called.
    m.set_all(7, 1000, 300, 2, 9);
    EXPECT_EQ(m.min(), 0u);
    EXPECT_EQ(m.max(), 1000u);
    EXPECT_EQ(m.res(), 300u);
    EXPECT_EQ(m.unit(), 2u);
    EXPECT_EQ(m.origin(), 0u);
    // The layout is that of an array in encoding 1: the encoding, the count 5, then min, max, res,
    // unit and origin as varints. 1000 is E8 07, that is 104 + (7 << 7), and 300 is AC 02, that is
    // 44 + (2 << 7).
    EXPECT_EQ(encoded(m), "01 05 00 E8 07 AC 02 02 00");
    m.set_min(4);
    m.set_origin(9);
    EXPECT_EQ(m.min(), 0u);
    EXPECT_EQ(m.origin(), 9u);
    EXPECT_EQ(dumped(m), "min:       0 max:    1000 res:     300 unit:       2 origin:       9\n");

    xy_min_max_stream area;
    // Both minimums, 3 and 4, are written as 0, while the maximums 500 (F4 03) and 1000 (E8 07)
    // are kept.
    area.set_all(3, 500, 4, 1000);
    EXPECT_EQ(encoded(area), "01 04 00 F4 03 00 E8 07");
    EXPECT_EQ(area.id(), 20u);

    eseal_dsp_stream seal;
    seal.set_hScale(100);
    // The largest 32-bit value shows that the dump prints fields as unsigned, not as -1.
    seal.set_vAlign(0xFFFFFFFF);
    EXPECT_EQ(dumped(seal), " hScale=100 vScale=0 hAlign=0 vAlign=4294967295 transparency=0\n");
}

TEST(FssStrokeStream, FillsTheTrackAndTheFourArraysWithOneIndex)
{
    // Each point gives x, y, pressure, time, a flag and its stroke number. The strokes are
    // flattened in order, so index 2 is the first point of the second stroke in the track and in
    // all four arrays.
    const FssStrokes strokes = {{{10, 20, 5, 0, true, 1}, {11, 21, 0, 7, false, 1}}, {{12, 22, 9, 20, true, 2}}};
    stroke_stream track;
    u32_arr_stream x(6), y(8), p(13), t(10);
    track.fill_from_points(strokes, x, y, p, t);
    // A track value is the stroke number doubled plus the flag: stroke 1 with the flag is 3,
    // without it 2, and stroke 2 with it 5. get_item undoes this, returning the flag and handing
    // out the number.
    EXPECT_EQ(track.values(), (std::vector<std::uint32_t>{3, 2, 5}));
    EXPECT_EQ(x.values(), (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(y.values(), (std::vector<std::uint32_t>{20, 21, 22}));
    EXPECT_EQ(p.values(), (std::vector<std::uint32_t>{5, 0, 9}));
    EXPECT_EQ(t.values(), (std::vector<std::uint32_t>{0, 7, 20}));
    std::uint32_t stroke = 0;
    EXPECT_TRUE(track.get_item(0, stroke));
    EXPECT_EQ(stroke, 1u);
    EXPECT_FALSE(track.get_item(1, stroke));
    EXPECT_EQ(dumped(track), "encode=2 num=3\n  0x00000001 1\n  0x00000001 0\n  0x00000002 1\n");
}

TEST(FssDependencyStream, EncodesEntriesAndChecksThemAgainstTheStore)
{
    dependency_stream deps;
    const std::uint32_t ids[] = {3, 5};
    ASSERT_EQ(deps.set_entry(2, ids, 2), 0);
    // Read as one entry, for stream 2, listing two ids, 3 and 5.
    EXPECT_EQ(encoded(deps), "01 02 02 03 05");
    EXPECT_EQ(deps.set_entry(2, ids, 0), 0) << "no ids removes the entry";
    EXPECT_EQ(deps.remove_entry(2), 1);

    const auto decodeIn = [](const std::vector<std::uint32_t>& storeIds, const char* hex) {
        // The store is declared before the stream that points to it, so it is destroyed after it.
        stream_store store;
        for (std::uint32_t id : storeIds) {
            std::unique_ptr<stream> s = std::make_unique<utf8_stream>(id);
            store.add_stream(s);
        }
        dependency_stream d;
        d.set_owner(&store);
        auto q = queueOf(hex);
        return d.decode(q);
    };
    // Stream 2, which the entry is for, is not in the store either; only the listed ids have to
    // be. With {3, 4} there are as many streams as ids but 5 is absent, giving 4; with {3} there
    // are fewer streams than ids, giving 3.
    EXPECT_EQ(decodeIn({3, 5}, "01 02 02 03 05"), 0);
    EXPECT_EQ(decodeIn({3, 4}, "01 02 02 03 05"), 4);
    EXPECT_EQ(decodeIn({3}, "01 02 02 03 05"), 3);
    EXPECT_EQ(decodeIn({3, 5}, "01 02"), 2);
    EXPECT_EQ(decodeIn({3, 5}, "01 02 02 03"), 2) << "a listed id cut off";
    EXPECT_EQ(decodeIn({3, 5}, ""), 1);

    // No owner is set here, and decode accepts the entries although there is no store to look the
    // ids up in.
    dependency_stream back;
    auto two = queueOf("02 07 01 03 02 02 03 05");
    ASSERT_EQ(back.decode(two), 0);
    std::vector<std::uint32_t> got;
    ASSERT_TRUE(back.get_entry(7, got));
    EXPECT_EQ(got, std::vector<std::uint32_t>{3});
    EXPECT_EQ(encoded(back), "02 02 02 03 05 07 01 03") << "decoded entries come out in reverse file order";

    // Twelve ids, 3 to 14, are enough to force a line break: the dump puts ten on a line and
    // aligns the rest under the first id.
    dependency_stream many;
    std::vector<std::uint32_t> twelve(12);
    for (std::uint32_t i = 0; i < 12; ++i)
        twelve[i] = i + 3;
    many.set_entry(2, twelve.data(), 12);
    EXPECT_EQ(dumped(many), "   2:    3    4    5    6    7    8    9   10   11   12\n        13   14\n");
}
