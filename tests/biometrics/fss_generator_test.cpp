// The FSS generator, and containers exchanged with an independent Python reader and
// writer (tests/tools/fss.py) in both directions.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>

#include "FssBytes.h"
#include "TestEnv.h"
#include "biometrics/fss/FSSGenerator.h"
#include "biometrics/fss/SystemInfoProvider.h"
#include "biometrics/fss/blob_type_stream.h"
#include "biometrics/fss/byte_queue.h"
#include "biometrics/fss/dependency_stream.h"
#include "biometrics/fss/ltime_stream.h"
#include "biometrics/fss/nic_stream.h"
#include "biometrics/fss/stream_store.h"
#include "biometrics/fss/u32_arr_stream.h"
#include "biometrics/fss/utf16_text.h"
#include "biometrics/fss/utf8_stream.h"

using namespace florentis;

namespace {

// The script's path is joined from literals at compile time, so the tests run the copy in the
// source tree and don't depend on the working directory.
const QString reader = QStringLiteral(ZENTREL_SOURCE_DIR "/tests/tools/fss.py");

// Supplies a fixed description, so the expected container doesn't change with the machine that
// runs the tests. The same class also feeds in the text that the generator must refuse.
class FixedProvider : public AnyOSInfoProvider {
public:
    explicit FixedProvider(std::u16string text) : m_text(std::move(text)) {}
    std::u16string describe() override { return m_text; }

private:
    std::u16string m_text;
};

// What the Python reader makes of a container text.
QJsonObject readWithPython(const std::string& text)
{
    // Repeated calls overwrite the same file. That is fine because a call returns the parsed
    // result, so nothing needs the file afterwards.
    const QString path = TestEnv::root() + "/container.txt";
    TestEnv::writeFile(path, QByteArray::fromStdString(text));
    QByteArray out, err;
    // gtest's ASSERT macros can't be used in a function that returns a value, so a failed run is
    // recorded here and the code goes on. Output that isn't JSON then gives an empty object, and
    // the caller's own comparisons fail as well.
    EXPECT_EQ(TestEnv::run("python3", {reader, "read", path}, &out, 60000, &err), 0) << err.toStdString();
    return QJsonDocument::fromJson(out).object();
}

// Walks the streams in the order the reader lists them and returns the first match. A missing id
// gives Undefined, which differs from an empty value, so a test can also check that a stream is
// absent.
QJsonValue streamValue(const QJsonObject& container, int id)
{
    for (const QJsonValue& s : container.value("streams").toArray())
        if (s.toObject().value("id").toInt() == id)
            return s.toObject().value("value");
    return QJsonValue::Undefined;
}

// JSON numbers are doubles here. A double holds any 32-bit integer exactly, so 0xFFFFFFFF passes
// through as 4294967295 without rounding or turning negative.
QJsonArray numbers(const std::vector<std::uint32_t>& values)
{
    QJsonArray out;
    for (std::uint32_t v : values)
        out.append(static_cast<double>(v));
    return out;
}

// Builds the object the reader reports for an array stream, so a test compares the encoding number
// together with the values.
QJsonObject array(int encoding, const std::vector<std::uint32_t>& values)
{
    return QJsonObject{{"encoding", encoding}, {"values", numbers(values)}};
}

// One stroke with two points. The coordinates and the third and fourth fields differ between the
// points, so a mixed-up field or order shows in the per-point streams. The flag and the 1 at the
// end become stream 3: true with 1 gives 3, false with 1 gives 2.
const FssStrokes twoPoints = {{{10, 20, 5, 0, true, 1}, {11, 21, 0, 7, false, 1}}};
// Six different numbers, so it can be seen which one lands in which stream: 1000 and 10 turn up in
// stream 5, 500 and 20 in stream 7, 1023 in stream 12.
const DigitizerCharacteristics digitizer{1000, 500, 1023, 100000, 10, 20};

// The result holds the addresses of the provider, the strokes and the digitizer, not copies. Pass
// objects that outlive its use; the defaults are constants of this file and meet that. A temporary
// for one of the reference arguments would leave a dangling pointer after the call's full
// expression.
FssSignatureInput input(AnyOSInfoProvider& os, const FssStrokes& strokes = twoPoints,
                        const DigitizerCharacteristics& d = digitizer)
{
    FssSignatureInput in;
    in.software_name = u"TORVEX Quorvane\u00AEZENTREL";
    // The last character lies outside the 16-bit range, so it takes two UTF-16 units here and four
    // UTF-8 bytes in the container. The read-back of stream 22 therefore checks the joining of
    // surrogate pairs.
    in.software_title = u"Title \U0001F58A";
    in.strokes = &strokes;
    in.digitizer = &d;
    in.tablet_type = u"STU-540";
    in.nic_address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    in.os_info = &os;
    // Has to be non-zero to give a fixed time: 0 asks for the current time, as the test without
    // strokes relies on.
    in.capture_time = 1;
    in.time_offset = 0;
    return in;
}

}  // namespace

// Writes one container with known input and lets the Python reader take it apart, so a mistake
// made alike in the C++ writing and reading code can't hide itself.
TEST(FssGenerator, ContainerReadBackByThePythonReader)
{
    FixedProvider os(u"debian;'Debian GNU/Linux 12 (bookworm)';;;6.1.0.18");
    FSSGenerator generator(input(os));
    std::string text;
    ASSERT_TRUE(generator.to_text(text));
    // The container starts with the bytes 46 53, whose base64 form begins with "Rl"; the
    // hexadecimal form would begin with "4653". Searching backwards from position 0 makes this a
    // prefix test.
    ASSERT_EQ(text.rfind("Rl", 0), 0u);
    const QJsonObject c = readWithPython(text);

    // The store writes the newest stream first, so this list is the reverse of the order of
    // adding: 23 went in first, and the integrity stream 2 and the dependency stream 1 came last.
    // Adding a stream to the generator or moving one changes this list and the covered list below.
    EXPECT_EQ(c.value("ids").toArray(),
              (QJsonArray{1, 2, 24, 28, 29, 26, 20, 12, 7, 5, 27, 9, 10, 13, 8, 6, 3, 22, 23}));
    const QJsonObject integrity = c.value("integrity").toObject();
    EXPECT_TRUE(integrity.value("ok").toBool()) << "hashlib recomputes the SHA-256 over the covered payloads";
    // Type 5 is SHA-256, the same number that hash_for_kind maps to that digest.
    EXPECT_EQ(integrity.value("type").toInt(), 5);
    // The same order as above without 1 and 2: the digest can't cover the stream that holds it,
    // and the dependency stream is left out too.
    EXPECT_EQ(integrity.value("covered").toArray(),
              (QJsonArray{24, 28, 29, 26, 20, 12, 7, 5, 27, 9, 10, 13, 8, 6, 3, 22, 23}));
    // Index 1 is stream 2, as the id list shows. Its payload starts with the type 05 and then 20,
    // the digest length of 32 in hexadecimal.
    EXPECT_EQ(c.value("streams").toArray()[1].toObject().value("payload").toString().left(4), "0520");

    // The five per-point streams use encoding 2 and hold one value per point, while the digitizer
    // streams below use encoding 1.
    EXPECT_EQ(streamValue(c, 3), QJsonValue(array(2, {3, 2})));
    EXPECT_EQ(streamValue(c, 6), QJsonValue(array(2, {10, 11})));
    EXPECT_EQ(streamValue(c, 8), QJsonValue(array(2, {20, 21})));
    EXPECT_EQ(streamValue(c, 13), QJsonValue(array(2, {5, 0})));
    EXPECT_EQ(streamValue(c, 10), QJsonValue(array(2, {0, 7})));
    EXPECT_EQ(streamValue(c, 9), QJsonValue(array(1, {0, 0, 1000, 4, 0})));
    EXPECT_EQ(streamValue(c, 5), QJsonValue(array(1, {0, 1000, 100000, 2, 10}))) << "min and origin written raw";
    EXPECT_EQ(streamValue(c, 7), QJsonValue(array(1, {0, 500, 100000, 2, 20})));
    EXPECT_EQ(streamValue(c, 12), QJsonValue(array(1, {0, 1023, 0, 0, 0})));
    EXPECT_EQ(streamValue(c, 20), QJsonValue(array(1, {0, 500, 0, 1000}))) << "x and y crossed";
    EXPECT_EQ(streamValue(c, 27).toString(), "64;FSSGenerator;");
    EXPECT_EQ(streamValue(c, 26).toString(), "STU-540");
    EXPECT_EQ(streamValue(c, 28).toString(), "debian;'Debian GNU/Linux 12 (bookworm)';;;6.1.0.18");
    EXPECT_EQ(streamValue(c, 29).toArray(), QJsonArray{"001122334455"});
    EXPECT_EQ(streamValue(c, 24).toObject(), (QJsonObject{{"localtime", 1}, {"offset", 0}}));
    EXPECT_EQ(streamValue(c, 23).toString(), QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL"));
    EXPECT_EQ(streamValue(c, 22).toString(), QString::fromUtf8("Title \U0001F58A"));
}

// Takes the two output paths of one generator: the raw bytes must parse through a queue, and the
// text must parse through from_text.
TEST(FssGenerator, WritesTheSameContainerAsBytes)
{
    FixedProvider os(u"x");
    FSSGenerator generator(input(os));
    std::ostringstream bytes;
    ASSERT_TRUE(generator.write(bytes));
    std::string text;
    generator.to_text(text);
    stream_store parsed;
    ASSERT_EQ(parsed.from_text(text), 0);
    byte_queue again;
    parsed.serialize(again);
    stream_store fromBytes;
    byte_queue raw;
    // Both calls of str() make temporaries that live until the end of this statement, so the
    // pointer stays valid while put reads from it.
    raw.put(reinterpret_cast<const std::uint8_t*>(bytes.str().data()), bytes.str().size());
    ASSERT_EQ(fromBytes.parse(raw), 0);
    // Matches the 19 ids listed in the test above; the provider's shorter text changes a payload
    // but not the number of streams.
    EXPECT_EQ(fromBytes.count(), 19u);
    // The payload of the text "x" is its length 01 followed by the byte 78.
    EXPECT_EQ(FssBytes::toHex(*fromBytes.encoded_bytes(28)), "01 78");
}

TEST(FssGenerator, RefusesInvalidDigitizersAndProviders)
{
    FixedProvider os(u"x");
    // Each row sets one of the first four fields to zero and keeps the other three valid, so a row
    // fails for a single reason. The last two fields are 0 in all four rows.
    const DigitizerCharacteristics zeros[] = {{0, 500, 1023, 100000, 0, 0},
                                              {1000, 0, 1023, 100000, 0, 0},
                                              {1000, 500, 0, 100000, 0, 0},
                                              {1000, 500, 1023, 0, 0, 0}};
    for (const auto& d : zeros) {
        // A try block is used instead of EXPECT_THROW because the message is part of the check. If
        // the constructor returns, ADD_FAILURE reports it; an exception of another type leaves the
        // loop and gtest reports it as a failure.
        try {
            FSSGenerator generator(input(os, twoPoints, d));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "DigitizerCharacteristics Invalid");
        }
    }
    // This exact text is how a provider says that it has no description, and the generator answers
    // by throwing an exception with the same words.
    FixedProvider invalid(u"Invalid OSInfo Provider");
    try {
        FSSGenerator generator(input(invalid));
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid OSInfo Provider");
    }
    // One trailing space makes it an ordinary description, which shows that the whole text is
    // compared and not just its beginning.
    FixedProvider almost(u"Invalid OSInfo Provider ");
    EXPECT_NO_THROW(FSSGenerator{input(almost)});
}

TEST(FssGenerator, NoStrokesAndTheCurrentTime)
{
    // A POSIX zone rule counts hours west of UTC as positive, so CET-1 is one hour east. Daylight
    // saving runs from the last Sunday in March to the last Sunday in October. The rule is spelled
    // out so that the test needs no zone database, and tzset makes the C library read it.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    FixedProvider os(u"x");
    // Needs a name of its own because the input keeps its address until the generator has been
    // built.
    const FssStrokes none;
    FssSignatureInput in = input(os, none);
    // Zero makes the generator take the clock. The readings just before and after the constructor
    // give the limits for the stored time.
    in.capture_time = 0;
    const std::time_t before = std::time(nullptr);
    FSSGenerator generator(in);
    const std::time_t after = std::time(nullptr);
    std::string text;
    generator.to_text(text);
    const QJsonObject c = readWithPython(text);
    // With no points the per-point streams are still written, as arrays of encoding 2 without
    // values.
    for (int id : {3, 6, 8, 13, 10})
        EXPECT_EQ(streamValue(c, id), QJsonValue(array(2, {}))) << id;
    const QJsonObject time = streamValue(c, 24).toObject();
    const double local = time.value("localtime").toDouble();
    EXPECT_GE(local, static_cast<double>(before));
    EXPECT_LE(local, static_cast<double>(after) + 3600) << "an hour is added while daylight saving is in force";
    // The expected offset is the same in summer and winter. Daylight saving goes into the local
    // time instead, which is why the upper limit above allows 3600 seconds more.
    EXPECT_EQ(time.value("offset").toInt(), -3600) << "seconds west of UTC";
    // Takes the zone away again and makes the C library notice, so later tests in this process
    // don't run with it.
    unsetenv("TZ");
    tzset();
}

TEST(FssGenerator, SingleStreamSetters)
{
    FixedProvider os(u"x");
    FSSGenerator generator(input(os));
    const std::u16string note = u"note";
    // The three results show the contract: setting a text gives 0, taking it away with null gives
    // 0, and a second null gives 1 because nothing is left to take away.
    EXPECT_EQ(generator.set_text_70(&note), 0);
    EXPECT_EQ(generator.set_text_70(nullptr), 0);
    EXPECT_EQ(generator.set_text_70(nullptr), 1);
    EXPECT_EQ(generator.set_text_22(&note), 0) << "an existing text changes in place";
    EXPECT_EQ(generator.set_hash_stream(5, {1, 2}), 0);
    // Type 0 comes after a valid call with type 5, and the check below expects no stream 25 in the
    // container.
    EXPECT_EQ(generator.set_hash_stream(0, {1}), 0);
    EXPECT_TRUE(generator.set_blob_61(reinterpret_cast<const std::uint8_t*>("ab"), 2));
    EXPECT_TRUE(generator.set_text_62(u"sixty-two"));
    EXPECT_TRUE(generator.set_eseal_display(100, 200, 1, 2, 50));
    // The time is 2^32 + 1, so a value cut to 32 bits would be read back as 1 and not as
    // 4294967297.
    EXPECT_TRUE(generator.set_local_time(0x100000001ull, -5));
    std::string text;
    generator.to_text(text);
    const QJsonObject c = readWithPython(text);
    // The setters changed streams after the generator was built, and the digest still fits the
    // payloads in the text written afterwards.
    EXPECT_TRUE(c.value("integrity").toObject().value("ok").toBool());
    EXPECT_EQ(streamValue(c, 22).toString(), "note");
    EXPECT_EQ(streamValue(c, 25), QJsonValue::Undefined);
    EXPECT_EQ(streamValue(c, 61).toString(), "6162");
    EXPECT_EQ(streamValue(c, 63), QJsonValue(array(2, {100, 200, 1, 2, 50})));
    EXPECT_EQ(streamValue(c, 64).toObject(), (QJsonObject{{"localtime", 4294967297.0}, {"offset", -5}}));
}

// Containers written by the Python writer, read here, written again and read back there.
TEST(FssPythonExchange, ArraysTextsAndBlobsInBothDirections)
{
    // The seed is fixed and the standard defines the generator's sequence, so the same arrays are
    // tested in every run and a failure can be repeated.
    std::mt19937 random(11);
    std::vector<std::vector<std::uint32_t>> arrays;
    // Neighbouring values jump between the ends of the range, so the differences wrap: from 0 to
    // 0xFFFFFFFF is a step of -1 modulo 2^32, and from there to 1 is a step of 2.
    arrays.push_back({0, 0xFFFFFFFFu, 1, 0x80000000u});
    for (int n = 0; n < 40; ++n) {
        // Lengths run from 0 to 299, so an empty array can occur.
        std::vector<std::uint32_t> values(random() % 300);
        std::uint32_t v = random(), step = random() % 5;
        for (auto& x : values) {
            // The step usually stays, which gives runs of equal differences. About one value in
            // six picks a new one: a quarter of the time a full 32-bit number, otherwise 0 to 10.
            if (random() % 6 == 0)
                step = random() % 4 == 0 ? random() : random() % 11;
            // Advances v first and then stores it: from 10 with a step of 3 come 13, 16 and 19.
            // Unsigned addition wraps past the top without harm.
            x = v += step;
        }
        arrays.push_back(values);
    }
    QJsonArray streams;
    // The 41 arrays take the ids 100 to 140, clear of the small ids used below.
    std::uint32_t id = 100;
    for (const auto& values : arrays)
        streams.append(QJsonObject{
            {"id", static_cast<int>(id++)}, {"kind", "array"}, {"encoding", 2}, {"values", numbers(values)}});
    streams.append(
        QJsonObject{{"id", 6}, {"kind", "array"}, {"encoding", 0}, {"values", numbers({1, 256, 0xFFFFFFFFu})}});
    // 127 and 128 lie on either side of what seven bits can hold, where a variable-length number
    // grows from one byte to two.
    streams.append(QJsonObject{{"id", 8}, {"kind", "array"}, {"encoding", 1}, {"values", numbers({0, 127, 128, 300})}});
    // The three special characters need two, three and four bytes in UTF-8.
    streams.append(
        QJsonObject{{"id", 22}, {"kind", "text"}, {"value", QString::fromUtf8("\u00E9\u20AC\U0001F600 ok")}});
    streams.append(QJsonObject{{"id", 23}, {"kind", "text"}, {"value", ""}});
    streams.append(QJsonObject{{"id", 24}, {"kind", "time"}, {"localtime", 1700000000.0}, {"offset", -60}});
    streams.append(QJsonObject{{"id", 2}, {"kind", "typed_blob"}, {"type", 5}, {"bytes", "AABB"}});
    // Addresses of six bytes and of two bytes, so the stream has to carry a length for each.
    streams.append(QJsonObject{{"id", 29}, {"kind", "nic"}, {"addresses", QJsonArray{"001122334455", "AABB"}}});
    streams.append(QJsonObject{{"id", 1},
                               {"kind", "dependencies"},
                               {"entries", QJsonArray{QJsonObject{{"id", 2}, {"ids", QJsonArray{22, 24}}}}}});
    const QString specPath = TestEnv::root() + "/spec.json";
    TestEnv::writeFile(specPath, QJsonDocument(QJsonObject{{"streams", streams}}).toJson());
    QByteArray text, err;
    ASSERT_EQ(TestEnv::run("python3", {reader, "write", specPath}, &text, 60000, &err), 0) << err.toStdString();

    stream_store store;
    ASSERT_EQ(store.from_text(text.toStdString()), 0);
    ASSERT_EQ(store.count(), static_cast<std::uint32_t>(streams.size()));
    // Decodes the payload stored under the stream's own id into that stream and hands the same
    // object back, so that a check can follow in one expression. The id must be in the store,
    // because encoded_bytes gives null for an unknown one.
    const auto decoded = [&](auto&& s) -> auto&
    {
        byte_queue q;
        q.put(*store.encoded_bytes(s.id()));
        EXPECT_EQ(s.decode(q), 0) << s.id();
        return s;
    };
    id = 100;
    for (const auto& values : arrays) {
        // Given just an id; the encoding and the values come from the payload. That lets the
        // encode below repeat the encoding the Python writer used.
        u32_arr_stream s(id++);
        const auto& payload = *store.encoded_bytes(s.id());
        EXPECT_EQ(decoded(s).values(), values) << s.id();
        byte_queue ours;
        s.encode(ours);
        EXPECT_EQ(ours.copy(), payload) << "the same packed bytes as the Python writer's, array " << s.id();
    }
    u32_arr_stream fixed(6), varints(8);
    EXPECT_EQ(decoded(fixed).values(), (std::vector<std::uint32_t>{1, 256, 0xFFFFFFFFu}));
    EXPECT_EQ(decoded(varints).values(), (std::vector<std::uint32_t>{0, 127, 128, 300}));
    utf8_stream text22(22), text23(23);
    EXPECT_EQ(decoded(text22).value(), std::u16string(u"\u00E9\u20AC\U0001F600 ok"));
    // An empty text comes back as no value at all, not as an empty string.
    EXPECT_FALSE(decoded(text23).value().has_value());
    signature::ltime_stream time(24);
    EXPECT_EQ(decoded(time).localtime(), 1700000000u);
    EXPECT_EQ(time.offset(), -60);
    blob_type_stream integrity(2);
    EXPECT_EQ(FssBytes::toHex(decoded(integrity).bytes()), "AA BB");
    // Has its id built in, and decoded uses that id to find the record. The addresses come back as
    // one text joined with semicolons.
    signature::nic_stream nic;
    EXPECT_EQ(decoded(nic).nic_text(), u"001122334455;AABB");
    std::vector<std::uint32_t> deps;
    ASSERT_TRUE(store.get_dependencies(2, deps));
    EXPECT_EQ(deps, (std::vector<std::uint32_t>{22, 24}));

    // Back to Python: the records come out in reverse order with the same payloads.
    std::string ours;
    store.to_base64(ours);
    const QJsonArray first = readWithPython(text.toStdString()).value("streams").toArray();
    const QJsonArray back = readWithPython(ours).value("streams").toArray();
    ASSERT_EQ(back.size(), first.size());
    for (int i = 0; i < first.size(); ++i) {
        // Parsing adds the records in file order and writing starts with the newest, so the lists
        // mirror each other: with 49 streams, index 0 here pairs with index 48 there.
        const QJsonObject a = first[i].toObject(), b = back[first.size() - 1 - i].toObject();
        EXPECT_EQ(b.value("id"), a.value("id"));
        EXPECT_EQ(b.value("payload"), a.value("payload")) << a.value("id").toInt();
    }
}

// `padtool fss demo | padtool fss dump`: a container of this system, dumped stream by stream.
TEST(FssPadtool, DemoContainerDumpedAndReadByPython)
{
    // The tool comes from the build tree, so it must be built before this test runs.
    const QString padtool = QStringLiteral(ZENTREL_BINARY_DIR "/tools/padtool");
    QByteArray text, err;
    ASSERT_EQ(TestEnv::run(padtool, {"fss", "demo"}, &text, 60000, &err), 0) << err.toStdString();
    ASSERT_TRUE(text.startsWith("Rl"));
    const QString path = TestEnv::root() + "/demo.txt";
    TestEnv::writeFile(path, text);
    QByteArray dump;
    ASSERT_EQ(TestEnv::run(padtool, {"fss", "dump", path}, &dump, 60000, &err), 0) << err.toStdString();
    const QList<QByteArray> lines = dump.split('\n');
    EXPECT_EQ(lines.first(), "stream_store:- (num=19)");
    int streams = 0;
    for (const QByteArray& line : lines) {
        // Skips the heading, the closing line and the byte listings, so that the counter sees one
        // line per stream.
        if (!line.startsWith("id="))
            continue;
        ++streams;
        // No memory addresses: the dump is the same for the same container in every run.
        EXPECT_TRUE(QRegularExpression("^id=\\d+ l=\\d+ \\[").match(QString::fromLatin1(line)).hasMatch())
            << line.toStdString();
        // The name in brackets comes from the stream type registry. In the tool just stream 1 has
        // an entry there, so the other ids show a question mark.
        EXPECT_TRUE(line.endsWith(line.startsWith("id=1 ") ? "[ut_dependency_stream_id (dependency_stream)]" : "[?]"))
            << line.toStdString();
    }
    EXPECT_EQ(streams, 19);
    EXPECT_TRUE(dump.endsWith("stream_store complete\n"));

    const QJsonObject c = readWithPython(text.toStdString());
    EXPECT_TRUE(c.value("integrity").toObject().value("ok").toBool());
    // The tool and this test run on the same machine, so a fresh provider must give the
    // description that the demo container holds.
    EXPECT_EQ(streamValue(c, 28).toString().toStdString(), utf16_to_utf8(SystemInfoProvider().describe()));
    // A file that can't be opened must show in the exit status, here 1, so that scripts can notice
    // it.
    EXPECT_EQ(TestEnv::run(padtool, {"fss", "dump", TestEnv::root() + "/missing"}, nullptr, 60000, &err), 1);
}
