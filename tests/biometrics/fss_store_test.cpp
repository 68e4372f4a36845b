// The stream store: container bytes, parse results, text forms, the payload cache, the
// dependency stream and the integrity stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "FssBytes.h"
#include "biometrics/fss/MD5.h"
#include "biometrics/fss/SHA256.h"
#include "biometrics/fss/assert_handler.h"
#include "biometrics/fss/blob_type_stream.h"
#include "biometrics/fss/dependency_stream.h"
#include "biometrics/fss/hash_alg.h"
#include "biometrics/fss/store_integrity_type.h"
#include "biometrics/fss/stream_registry.h"
#include "biometrics/fss/stream_store.h"
#include "biometrics/fss/u32_arr_stream.h"
#include "biometrics/fss/utf8_stream.h"

using namespace florentis;
using FssBytes::fromHex;
using FssBytes::hexOf;
using FssBytes::queueOf;

namespace {

// Returns a pointer for later changes while the store owns the stream, so it is valid only as long
// as the stream stays there. When the store refuses the stream, it is destroyed on return, which
// is why null comes back then.
utf8_stream* addText(stream_store& store, std::uint32_t id, const std::u16string& text)
{
    auto s = std::make_unique<utf8_stream>(id);
    s->set_value(text);
    utf8_stream* raw = s.get();
    // add_stream takes a reference to a pointer to the base type, so the text stream must first
    // move into a variable of exactly that type.
    std::unique_ptr<stream> owned = std::move(s);
    return store.add_stream(owned) == 0 ? raw : nullptr;
}

std::string serialized(const stream_store& store)
{
    byte_queue q;
    EXPECT_EQ(store.serialize(q), 0);
    return hexOf(q);
}

// The container bytes of a body, with its check bytes.
std::string container(const std::string& bodyHex)
{
    // The body is the record count followed by the records. The check bytes are the seventh and
    // eighth bytes of its MD5 digest and stand between 46 53 and the body, so test input changed
    // by hand still passes the check.
    const auto body = fromHex(bodyHex);
    MD5 md5;
    md5.update(body.data(), body.size());
    std::vector<std::uint8_t> digest;
    md5.final(digest);
    std::vector<std::uint8_t> all = {0x46, 0x53, digest[6], digest[7]};
    all.insert(all.end(), body.begin(), body.end());
    return FssBytes::toHex(all);
}

// parse takes its queue by reference, so the queue needs a name here.
int parseHex(stream_store& store, const std::string& hex)
{
    auto q = queueOf(hex);
    return store.parse(q);
}

}  // namespace

TEST(FssStore, SerialisesTheHeaderCheckBytesAndRecordsNewestFirst)
{
    stream_store empty;
    // The shortest valid container: the two marker bytes, two check bytes and a record count of 0.
    EXPECT_EQ(serialized(empty), "46 53 A0 89 00");

    stream_store one;
    addText(one, 26, u"abc");
    // One record: id 1A is 26, the payload is 04 bytes long, and the payload itself is the text
    // length 03 with the letters abc.
    EXPECT_EQ(serialized(one), "46 53 63 AB 01 1A 04 03 61 62 63");
    std::string base64, hex;
    std::u16string wideBase64, wideHex;
    EXPECT_EQ(one.to_base64(base64), 0);
    EXPECT_EQ(one.to_hex(hex), 0);
    one.to_base64(wideBase64);
    one.to_hex(wideHex);
    EXPECT_EQ(base64, "RlNjqwEaBANh\r\nYmM=");
    EXPECT_EQ(hex, "465363AB011A0403616263");
    EXPECT_EQ(wideBase64, u"RlNjqwEaBANh\r\nYmM=");
    EXPECT_EQ(wideHex, u"465363AB011A0403616263");

    addText(one, 22, u"x");
    EXPECT_EQ(serialized(one), container("02 16 02 01 78 1A 04 03 61 62 63"));
}

TEST(FssStore, ParseResults)
{
    const std::string good = container("02 16 02 01 78 1A 04 03 61 62 63");
    // Two records, 22 and 26. The cases below break this container in one place at a time.
    std::string changed = good;
    changed[changed.size() - 1] = '4';  // the last payload byte 63 -> 64
    // The results tell the failures apart: 1 for a bad or short header, 2 for wrong check bytes, 3
    // for no record count, 4 for a record cut off in its id or length, 5 for a length beyond the
    // remaining bytes. Records read before a fault stay in the store, so the count can be 1 after
    // a failure.
    const struct {
        std::string hex;
        int result;
        std::uint32_t count;
    } cases[] = {
        {"46 53 A0", 1, 0},
        {"46 54 A0 89 00", 1, 0},
        {"47 53 A0 89 00", 1, 0},
        {changed, 2, 0},
        {"46 53 B2 04", 3, 0},  // check bytes of an empty body
        {container("02 16 02 01 78 1A 05 03 61 62 63"), 5, 1},
        {container("02 16 02 01 78 1A"), 4, 1},
        {container("02 16 02 01 78 1A 84"), 4, 1},
        {container("01 16 FF FF FF FF 0F 00"), 5, 0},  // a length far beyond the input
        {good, 0, 2},
        {container("01 16 00 99 98"), 0, 1},  // bytes after the last record stay unread
    };
    for (const auto& c : cases) {
        stream_store store;
        EXPECT_EQ(parseHex(store, c.hex), c.result) << c.hex;
        EXPECT_EQ(store.count(), c.count) << c.hex;
    }
}

TEST(FssStore, ParseThenSerialiseReversesTheRecordsAndKeepsUnknownPayloads)
{
    stream_store source;
    addText(source, 26, u"abc");
    addText(source, 22, u"x");
    // An array with id 6, encoding 0 and one element. Encoding 0 writes four bytes per value, low
    // byte first, so 0x01020304 appears as 04 03 02 01 below.
    auto arr = std::make_unique<u32_arr_stream>(6, 0, 1);
    arr->set_value(0, 0x01020304);
    std::unique_ptr<stream> owned = std::move(arr);
    source.add_stream(owned);
    const std::string first = serialized(source);

    stream_store parsed;
    ASSERT_EQ(parseHex(parsed, first), 0);
    const std::string second = serialized(parsed);
    // The original has 6, 22, 26 because the newest comes first. Parsing adds them in that order,
    // so writing gives 26, 22, 6. A second round trip restores the first order.
    EXPECT_EQ(second, container("03 1A 04 03 61 62 63 16 02 01 78 06 06 00 01 04 03 02 01"));
    stream_store again;
    ASSERT_EQ(parseHex(again, second), 0);
    EXPECT_EQ(serialized(again), first);

    // Unregistered ids stay bytes: nothing to read, and they are written back as read.
    EXPECT_EQ(parsed.stream_for_read(26), nullptr);
    ASSERT_NE(parsed.encoded_bytes(26), nullptr);
    EXPECT_EQ(FssBytes::toHex(*parsed.encoded_bytes(26)), "03 61 62 63");
    EXPECT_EQ(parsed.encoded_bytes(99), nullptr);

    // A repeated id gives a second entry; lookups find the later one.
    stream_store repeated;
    ASSERT_EQ(parseHex(repeated, container("02 1A 01 00 1A 02 01 41")), 0);
    EXPECT_EQ(repeated.count(), 2u);
    EXPECT_EQ(FssBytes::toHex(*repeated.encoded_bytes(26)), "01 41");
}

TEST(FssStore, FromTextTakesHexAndBase64Forms)
{
    // The start of the text decides the form: "4653" for hexadecimal, "Rl" for base64. Failures
    // that parse tells apart all end as 1 here: wrong check bytes give 2 there and a missing count
    // gives 3.
    const struct {
        std::string text;
        int result;
        std::uint32_t count;
    } cases[] = {
        {"4653A08900", 0, 0},
        {"RlOg\r\niQA=", 0, 0},
        {"465363AB011A0403616263", 0, 1},
        {"RlNjqwEaBANh\r\nYmM=", 0, 1},
        {"", 1, 0},
        {"XYZ", 1, 0},
        {"4653A089", 1, 0},  // no record count
        {"4653zz", 1, 0},    // nothing decodes after the prefix's own pair
        {"Rl", 1, 0},
        {"465363AB011A0403616264", 1, 0},  // check bytes differ
    };
    for (const auto& c : cases) {
        stream_store store;
        EXPECT_EQ(store.from_text(c.text), c.result) << c.text;
        EXPECT_EQ(store.count(), c.count) << c.text;
        stream_store wide;
        // Copying char by char widens the text correctly because the cases hold ASCII alone.
        EXPECT_EQ(wide.from_text(std::u16string(c.text.begin(), c.text.end())), c.result) << c.text;
    }
}

TEST(FssStore, CacheIsKeptForReadingAndDroppedForWriting)
{
    stream_store store;
    utf8_stream* text = addText(store, 26, u"abc");
    ASSERT_NE(text, nullptr);
    const std::string before = serialized(store);
    text->set_value(u"changed");  // not fetched for writing: the cached payload still counts
    EXPECT_EQ(serialized(store), before);
    EXPECT_EQ(store.stream_for_read(26), text);
    EXPECT_EQ(serialized(store), before);
    // Fetching for writing drops the cached payload, so the next encoding shows the stream's
    // present value, including the change made earlier. Code that alters a stream must fetch it
    // this way, or the store keeps writing the old bytes.
    EXPECT_EQ(store.stream_for_write(26), text);
    EXPECT_EQ(FssBytes::toHex(*store.encoded_bytes(26)), "07 63 68 61 6E 67 65 64");
}

TEST(FssStore, AddRemoveAndDependencies)
{
    stream_store store;
    addText(store, 3, u"a");
    addText(store, 5, u"b");
    std::unique_ptr<stream> duplicate = std::make_unique<utf8_stream>(5);
    EXPECT_EQ(store.add_stream(duplicate), 1);
    EXPECT_NE(duplicate, nullptr) << "a refused stream stays with the caller";
    EXPECT_EQ(store.count(), 2u);

    std::vector<std::uint32_t> ids;
    EXPECT_FALSE(store.get_dependencies(2, ids));
    EXPECT_EQ(store.set_dependencies(2, nullptr, 0), 0) << "no list and no dependency stream";
    const std::uint32_t list[] = {3, 5};
    ASSERT_EQ(store.set_dependencies(2, list, 2), 0);
    // Both lists live in stream 1, so the count rises from 2 to 3 with the first call and stays
    // there with the second. No stream with id 2 or 4 has to exist.
    ASSERT_EQ(store.set_dependencies(4, list, 1), 0);
    EXPECT_EQ(store.count(), 3u);
    ASSERT_TRUE(store.get_dependencies(2, ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(store.collect_ids(5), (std::vector<std::uint32_t>{3})) << "without 1 and the id left out";

    // Removing a stream removes its own entry, not the lists that name it.
    ASSERT_EQ(store.remove_stream(3), 0);
    EXPECT_EQ(store.remove_stream(3), 1);
    ASSERT_TRUE(store.get_dependencies(2, ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 5}));
    // Id 4 is just an entry in the dependency stream, not a stream, so there is nothing to remove.
    // The entry survives, which is why the next call still succeeds.
    ASSERT_EQ(store.remove_stream(4), 1);
    EXPECT_EQ(store.set_dependencies(4, nullptr, 0), 0);
    EXPECT_EQ(store.set_dependencies(4, nullptr, 0), 1) << "the entry is already gone";
    // A count of 0 removes the entry even when the list pointer isn't null.
    EXPECT_EQ(store.set_dependencies(2, list, 0), 0);
    EXPECT_FALSE(store.get_dependencies(2, ids));

    // After parsing, stream 1 is decoded again through the registry.
    store.set_dependencies(5, list + 1, 1);
    stream_store parsed;
    byte_queue bytes;
    store.serialize(bytes);
    ASSERT_EQ(parsed.parse(bytes), 0);
    ASSERT_NE(dynamic_cast<dependency_stream*>(parsed.stream_for_read(1)), nullptr);
    ASSERT_TRUE(parsed.get_dependencies(5, ids));
    EXPECT_EQ(ids, std::vector<std::uint32_t>{5});
}

TEST(FssStore, CopiesHoldBytesInReverseOrderAndMovesEmptyTheSource)
{
    stream_store source;
    addText(source, 26, u"abc");
    addText(source, 22, u"x");
    stream_store copy(source);
    EXPECT_EQ(copy.count(), 2u);
    // Copying goes through the serialised bytes, and id 26 has no registered type, so the copy
    // can't rebuild a stream object for it. For the same reason the records end up reversed.
    EXPECT_EQ(copy.stream_for_read(26), nullptr) << "a copy holds bytes only";
    EXPECT_EQ(serialized(copy), container("02 1A 04 03 61 62 63 16 02 01 78"));
    stream_store assigned;
    assigned = source;
    EXPECT_EQ(serialized(assigned), serialized(copy));
    // Assigning a store to itself must not clear it before it is read.
    assigned = assigned;
    EXPECT_EQ(assigned.count(), 2u);

    stream_store moved(std::move(source));
    EXPECT_EQ(source.count(), 0u);
    EXPECT_EQ(moved.count(), 2u);
    ASSERT_NE(moved.stream_for_read(26), nullptr);
    // A stream points back to its store, so a move has to set that pointer to the new one;
    // otherwise it would refer to the emptied store.
    EXPECT_EQ(moved.stream_for_read(26)->owner(), &moved);
    stream_store target;
    addText(target, 7, u"gone");
    target = std::move(moved);
    EXPECT_FALSE(target.has_stream(7));
    EXPECT_EQ(target.count(), 2u);
    EXPECT_EQ(moved.count(), 0u);
}

namespace {
// The handler is a plain function pointer and can't carry state of its own, so what it records has
// to be global.
std::vector<std::pair<std::string, int>> g_assertions;
void recordAssertion(const char* file, int line)
{
    // The file name may be null, and building a std::string from null is undefined.
    g_assertions.emplace_back(file ? file : "", line);
}
}  // namespace

TEST(FssStore, CopyOfAnUnencodableStoreReportsToTheAssertionHandler)
{
    stream_store broken;
    // Encoding 9 isn't supported, so this stream makes the whole serialisation fail.
    std::unique_ptr<stream> bad = std::make_unique<u32_arr_stream>(6, 9, 1);
    broken.add_stream(bad);
    byte_queue out;
    EXPECT_EQ(broken.serialize(out), 1);
    EXPECT_TRUE(out.empty());
    std::string text = "old";
    // The call still returns 0, so a caller sees the failure in the empty text and not in the
    // result.
    EXPECT_EQ(broken.to_base64(text), 0);
    EXPECT_EQ(text, "") << "a failed serialisation gives empty text";

    // Must be in place before the copies are made, because the default handler ends the process.
    const assert_handler previous = set_assert_handler(&recordAssertion);
    stream_store copy(broken);
    stream_store assigned;
    assigned = broken;
    // Setting a handler returns the one before it, so this line both restores the old one and
    // shows that ours was still installed.
    EXPECT_EQ(set_assert_handler(previous), &recordAssertion);
    // Two reports come from the copy constructor (324 and 325) and two from the assignment (343
    // and 344). The numbers are part of the expected result.
    ASSERT_EQ(g_assertions.size(), 4u);
    EXPECT_EQ(g_assertions[0], std::make_pair(std::string("ut\\src\\ut_store"), 324));
    EXPECT_EQ(g_assertions[1].second, 325);
    EXPECT_EQ(g_assertions[2].second, 343);
    EXPECT_EQ(g_assertions[3].second, 344);
}

// gtest runs suites whose name ends in DeathTest before the others. EXPECT_EXIT calls the lambda
// in a child process, so neither the abort nor the redirected output reaches the test program.
TEST(FssStoreDeathTest, DefaultAssertionHandlerPrintsFileAndLineAndAborts)
{
    // The handler prints on standard output; the child sends that to standard error, which
    // the death test reads.
    const auto printAndAbort = [](const char* file, int line) {
        dup2(2, 1);
        report_assertion(file, line);
    };
    EXPECT_EXIT(printAndAbort("ut/src/ut_store", 324), testing::KilledBySignal(SIGABRT),
                "Florentis Assertion Failure - ut/src/ut_store 324");
    EXPECT_EXIT(printAndAbort(nullptr, 7), testing::KilledBySignal(SIGABRT),
                "Florentis Assertion Failure - <unknown> 7");
}

TEST(FssStore, DumpsNameEveryStreamAndItsBytes)
{
    stream_store store;
    addText(store, 26, u"abc");
    // The temporary vector lives until the call returns, which is long enough for its data
    // pointer.
    store.set_dependencies(2, std::vector<std::uint32_t>{26}.data(), 1);
    byte_queue bytes;
    store.serialize(bytes);
    stream_store parsed;
    ASSERT_EQ(parsed.parse(bytes), 0);

    // Parsing has turned the order round, so 26 is listed before 1 although stream 1 was added
    // last to the first store.
    std::ostringstream summary;
    parsed.dump_summary(summary, false);
    EXPECT_EQ(summary.str(),
              "stream_store:- (num=2)\n"
              "id=26 length=4 [?]\n"
              "id=1 length=4 [ut_dependency_stream_id (dependency_stream)]\n"
              "stream_store complete\n");

    std::ostringstream full;
    parsed.dump(full, false);
    const std::string text = full.str();
    // The stream pointer is still null after parsing, because payloads are kept as bytes until
    // someone asks for the stream.
    EXPECT_EQ(text.rfind("stream_store:- (num=2)\nid=26 stream=0x00000000 data=0x", 0), 0u) << text;
    EXPECT_NE(text.find(" l=4 [?]\n0000:   03 61 62 63 "), std::string::npos) << text;
    EXPECT_NE(text.find("  .abc\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("stream::dump():-"), std::string::npos) << "nothing decoded without the flag";

    std::ostringstream decoded;
    // With the flag set, a stream with a registered type is decoded and dumped as well: stream 1
    // shows that 2 depends on 26.
    parsed.dump(decoded, true);
    EXPECT_NE(decoded.str().find("stream::dump():-\n0002: 0026\n"), std::string::npos) << decoded.str();
    EXPECT_NE(decoded.str().find("stream_store complete\n"), std::string::npos);

    std::ostringstream entries;
    parsed.dump_entries(entries);
    EXPECT_NE(entries.str().find("m_id=0026 m_data={p="), std::string::npos) << entries.str();
}

TEST(FssIntegrity, CreatesAndVerifiesTheSha256Stream)
{
    stream_store store;
    utf8_stream* text = addText(store, 26, u"abc");
    store_integrity_type integrity(store);
    ASSERT_EQ(integrity.create(), 0);

    SHA256 sha;
    // The digest covers the encoded payload including the text's length byte, but not the record's
    // id or length.
    const std::uint8_t payload[] = {0x03, 0x61, 0x62, 0x63};
    sha.update(payload, 4);
    std::vector<std::uint8_t> digest;
    sha.final(digest);
    const auto* stored = dynamic_cast<blob_type_stream*>(store.stream_for_read(2));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type(), 5u);
    EXPECT_EQ(stored->bytes(), digest);
    std::vector<std::uint32_t> covered;
    ASSERT_TRUE(store.get_dependencies(2, covered));
    EXPECT_EQ(covered, std::vector<std::uint32_t>{26});
    const std::string bytes = serialized(store);
    // In the spaced hex text a byte takes three characters, so the five header bytes fill 15 and
    // the first record starts there. It reads: id 1, length 4, one entry, for stream 2, with one
    // id, 26. The next record follows at 33 with id 2, length 34, type 5 and digest length 32.
    EXPECT_EQ(bytes.substr(15, 17), "01 04 01 02 01 1A") << bytes;  // stream 1 first, then 2, then 26
    EXPECT_EQ(bytes.substr(33, 11), "02 22 05 20") << bytes;

    EXPECT_EQ(store_integrity_type(store).verify(), 0);
    EXPECT_EQ(store_integrity_type(store).create(), 0);
    EXPECT_EQ(store.count(), 3u) << "creating again updates stream 2 in place";
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> read;
    ASSERT_TRUE(integrity.read(kind, read));
    EXPECT_EQ(kind, 5u);
    EXPECT_EQ(read, digest);
    ASSERT_TRUE(read_integrity_kind(store, kind, 2));

    // Drops the cached payload first; otherwise the new text wouldn't reach the bytes and the
    // check would still pass. The digest no longer fits until create runs again.
    store.stream_for_write(26);
    text->set_value(u"abd");
    EXPECT_EQ(store_integrity_type(store).verify(), 1);
    store_integrity_type(store).create();
    EXPECT_EQ(store_integrity_type(store).verify(), 0);
    EXPECT_EQ(store_integrity_type(store, 4).verify(), 3);

    stream_store none;
    // A store without an integrity stream gives 2, which callers can tell from 1, a digest that
    // doesn't match.
    EXPECT_EQ(store_integrity_type(none).verify(), 2);
    EXPECT_FALSE(read_integrity_kind(none, kind, 2));
}

TEST(FssIntegrity, SurvivesParsingOnceStreamTwoIsRegistered)
{
    stream_store store;
    addText(store, 26, u"abc");
    addText(store, 27, u"64;FSSGenerator;");
    store_integrity_type(store).create();
    byte_queue bytes;
    store.serialize(bytes);
    byte_queue again;
    // Taken before the first parse, because the second one needs the same input from the start.
    again.put(bytes);

    stream_store parsed;
    ASSERT_EQ(parsed.parse(bytes), 0);
    EXPECT_EQ(store_integrity_type(parsed).verify(), 2) << "stream 2 has no registered type";
    // The registry is one shared instance, so this entry stays for the rest of the process. Before
    // it, stream 2 was kept as plain bytes and couldn't be checked.
    register_blob_type_stream(2);
    EXPECT_STREQ(stream_registry::instance().name_of(2), "stream_id (blob_type_stream)");
    stream_store reparsed;
    ASSERT_EQ(reparsed.parse(again), 0);
    EXPECT_EQ(store_integrity_type(reparsed).verify(), 0) << "the order reversal does not matter";
}
