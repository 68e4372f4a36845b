/*
 * Pins the results of the text helpers: UTF-8 and UTF-16 conversion, hex, prefixes and case,
 * trimming and splitting, date and INI parsing, and the Xerces string bridge. Tables pair an input
 * with its expected result, rejected input included, so a new edge case is usually one more row.
 * The conversion tables share failureOf, which turns a thrown exception into a value a row can
 * name. The Xerces round trip takes toWide as its reference and needs the library initialised
 * first.
 */
#include <gtest/gtest.h>
#include <utf8.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include "base/StringTools.h"
#include "base/TextConversions.h"
#include "signing/XmlText.h"

namespace {

enum class Failure { None, InvalidUtf8, NotEnoughRoom, InvalidCodePoint, InvalidUtf16 };

// Runs f and maps the four utf8 library exceptions to a Failure. Another exception type is not
// caught here and fails the calling test, so None means that f returned normally.
Failure failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const utf8::invalid_utf8&) {
        return Failure::InvalidUtf8;
    } catch (const utf8::not_enough_room&) {
        return Failure::NotEnoughRoom;
    } catch (const utf8::invalid_code_point&) {
        return Failure::InvalidCodePoint;
    } catch (const utf8::invalid_utf16&) {
        return Failure::InvalidUtf16;
    }
    return Failure::None;
}

}  // namespace

TEST(TextConversions, Utf8ToWide)
{
    // The failure depends on where decoding stops. ED A0 80 has well-formed bytes but decodes to
    // U+D800, and F4 90 80 80 to U+110000, so both are InvalidCodePoint; E2 82 ends before its
    // third byte and is NotEnoughRoom.
    const struct {
        std::string in;
        std::u16string out;  // when it converts
        Failure failure;
    } cases[] = {
        {"", u"", Failure::None},
        {"abc", u"abc", Failure::None},
        {"\xc5\xbe\xc4\x8d", u"\u017e\u010d", Failure::None},
        {"\xf0\x9f\x98\x80", u"\U0001F600", Failure::None},  // becomes a surrogate pair
        {"\xef\xbf\xbd", u"\uFFFD", Failure::None},
        {"\xc3\x28", u"", Failure::InvalidUtf8},               // bad continuation byte
        {"\x80", u"", Failure::InvalidUtf8},                   // bad lead byte
        {"\xc0\xaf", u"", Failure::InvalidUtf8},               // overlong "/"
        {"\xe0\x80\xaf", u"", Failure::InvalidUtf8},           // overlong, three bytes
        {"\xe2\x82", u"", Failure::NotEnoughRoom},             // truncated at the end
        {"\xed\xa0\x80", u"", Failure::InvalidCodePoint},      // surrogate code point
        {"\xf4\x90\x80\x80", u"", Failure::InvalidCodePoint},  // above U+10FFFF
        {"\xef\xbf\xbe", u"", Failure::InvalidUtf8},           // U+FFFE
        {"\xef\xbf\xbf", u"", Failure::InvalidUtf8},           // U+FFFF
        {"\xff", u"", Failure::InvalidUtf8},
    };
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_EQ(failureOf([&] { out = toWide(c.in); }), c.failure) << c.in;
        // A conversion that throws never assigns out, so the text is compared only for rows that
        // convert.
        if (c.failure == Failure::None) {
            EXPECT_TRUE(out == c.out) << c.in;
        }
    }
    // The cast selects the pointer overload; a null pointer counts as empty text.
    EXPECT_TRUE(toWide(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(toWide("ab\0cd") == u"ab");  // zero-terminated text ends at the zero
}

TEST(TextConversions, WideToNarrow)
{
    // U+FFFE and U+FFFF are InvalidCodePoint in this direction, while their UTF-8 bytes are
    // InvalidUtf8 in the other.
    const struct {
        std::u16string in;
        std::string out;
        Failure failure;
    } cases[] = {
        {u"", "", Failure::None},
        {u"abc", "abc", Failure::None},
        {u"\u017e", "\xc5\xbe", Failure::None},
        {u"\U0001F600", "\xf0\x9f\x98\x80", Failure::None},
        {std::u16string(1, char16_t(0xD83D)), "", Failure::InvalidUtf16},     // lone high surrogate
        {std::u16string(1, char16_t(0xDE00)), "", Failure::InvalidUtf16},     // lone low surrogate
        {std::u16string{char16_t(0xD83D), u'a'}, "", Failure::InvalidUtf16},  // high without low
        {std::u16string(1, char16_t(0xFFFE)), "", Failure::InvalidCodePoint},
        {std::u16string(1, char16_t(0xFFFF)), "", Failure::InvalidCodePoint},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(failureOf([&] { out = toNarrow(c.in, true); }), c.failure);
        if (c.failure == Failure::None) {
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(wideToUtf8(c.in), c.out);
        } else {
            // wideToUtf8 reports each of these failures as one std::range_error with a fixed
            // message, unlike toNarrow, which lets the utf8 exceptions through. ADD_FAILURE is
            // reached only if nothing was thrown.
            try {
                wideToUtf8(c.in);
                ADD_FAILURE() << "wideToUtf8 converted invalid text";
            } catch (const std::range_error& e) {
                EXPECT_STREQ(e.what(), "bad conversion");
            }
        }
    }
    // Without utf8 each unit keeps its low byte.
    EXPECT_EQ(toNarrow(u"a\u00e9\u017e", false), std::string("a\xe9\x7e"));
    // Round trip of every kind of character.
    const std::string mixed = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    // The 11 bytes hold characters of one, two, three and four bytes and become 6 UTF-16 units,
    // the last kind taking two. Without its second argument toNarrow writes UTF-8.
    EXPECT_EQ(toNarrow(toWide(mixed)), mixed);
}

TEST(TextConversions, Hex)
{
    // The flag chooses between digits run together and a space between bytes, with none after the
    // last.
    EXPECT_EQ(toHex(Bytes{0x0A, 0xFF}, true), "0aff");
    EXPECT_EQ(toHex(Bytes{0x0A, 0xFF}, false), "0a ff");
    EXPECT_EQ(toHex(Bytes{}, false), "");
    EXPECT_EQ(toHex(Bytes{0x00}, false), "00");

    // Pairs of digits must be parted by a single space or colon. Any other separator, a leading
    // space or a non-hex digit empties the whole result, while one trailing space is accepted.
    const struct {
        std::string in;
        Bytes out;
    } cases[] = {
        {"0a 1b:2c", {0x0A, 0x1B, 0x2C}},
        {"0A:Bc", {0x0A, 0xBC}},
        {"0a 1", {0x0A}},  // a lone trailing digit is dropped
        {"0a-1b", {}},
        {"0a1b", {}},
        {"", {}},
        {" 0a", {}},
        {"0a ", {0x0A}},
        {"0g", {}},
        {"ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 01", Bytes(19, 0xFF)},
    };
    for (auto c : cases) {
        // Only the row of twenty pairs is longer than 20 characters. Its expected value is
        // nineteen FF bytes from the table plus this 01, added to the loop's own copy of the row.
        if (c.in.size() > 20)
            c.out.push_back(0x01);
        // Starts with stale bytes, so the rows that expect nothing also prove that hexToBytes
        // discards what the vector held.
        Bytes out{9, 9};
        hexToBytes(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(StringTools, PrefixesAndCase)
{
    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_TRUE(startsWith("abc", "ab"));
    EXPECT_FALSE(startsWith("abc", "Ab"));
    EXPECT_FALSE(startsWith("ab", "abc"));
    EXPECT_TRUE(endsWith("abc", "bc"));
    EXPECT_FALSE(endsWith("abc", "BC"));
    EXPECT_FALSE(endsWith("c", "bc"));
    EXPECT_TRUE(startsWithNoCase("HTTPS://x", "https://"));
    EXPECT_TRUE(endsWithNoCase("a.PdF", ".pdf"));
    EXPECT_FALSE(startsWithNoCase("ht", "http"));
    EXPECT_FALSE(endsWithNoCase("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold

    // Case mapping changes no process-wide state.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // The two bytes of the accented letter must survive both mappings unchanged, as only ASCII
    // letters are mapped.
    std::string s = "Ab\xc3\x89z-1";
    toUpperInPlace(s);
    EXPECT_EQ(s, "AB\xc3\x89Z-1");
    toLowerInPlace(s);
    EXPECT_EQ(s, "ab\xc3\x89z-1");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST(StringTools, TrimSplitAndNames)
{
    EXPECT_EQ(trim("  a b\t ", " \t"), "a b");
    EXPECT_EQ(trim(" \t ", " \t"), "");
    EXPECT_EQ(trim("", " "), "");
    EXPECT_EQ(trim("[[x]]", "[]"), "x");

    // An empty piece after the last separator is dropped even when empty pieces are kept: "a,,b,"
    // gives three pieces, "," gives one empty piece and "" gives none.
    const struct {
        std::string in;
        bool skipEmpty;
        std::vector<std::string> out;
    } cases[] = {
        {"a,,b,", false, {"a", "", "b"}}, {"a,,b,", true, {"a", "b"}}, {"", false, {}},         {",", false, {""}},
        {",a", false, {"", "a"}},         {",a", true, {"a"}},         {"abc", false, {"abc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitString(c.in, ',', c.skipEmpty), c.out) << c.in;

    EXPECT_EQ(qualifiedName("ds", "Signature"), "ds:Signature");
    EXPECT_EQ(qualifiedName("", "Signature"), "Signature");
    EXPECT_EQ(qualifiedName(nullptr, "Signature"), "Signature");
    EXPECT_EQ(toPixelValue(2.75f), 2.75f);
}

TEST(StringTools, ParseIsoDateTime)
{
    // mktime reads these fields as local time. Months count from 0, so 4 is May, and tm_isdst of
    // -1 leaves daylight saving to the C library, which keeps the expected value right in whatever
    // zone the test runs.
    std::tm tm{};
    tm.tm_year = 2019 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 1;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    const std::int64_t local = std::mktime(&tm);

    std::int64_t t = 5;
    EXPECT_TRUE(parseIsoDateTime("2019-05-01T10:20:30Z", t));
    EXPECT_EQ(t, local);
    EXPECT_TRUE(parseIsoDateTime("2019-05-01T10:20:30+02:00", t));
    EXPECT_EQ(t, local);
    // t still holds the earlier result here, so the 0 checked next shows that a failed parse
    // resets it.
    EXPECT_FALSE(parseIsoDateTime("2019-05-01", t));
    EXPECT_EQ(t, 0);
    EXPECT_FALSE(parseIsoDateTime("", t));
    EXPECT_FALSE(parseIsoDateTime("2019-05-01 10:20:30", t));
}

TEST(StringTools, ParseIni)
{
    // Keys become "section.name", with an empty section before the first header, hence ".top".
    // Blanks around a header and before a key are dropped, but those around "=" stay in the name
    // and value. A line without "=" and a key with an empty value leave no entry, and when a
    // section repeats, the first value wins: Path stays "abc".
    const auto ini = parseIni(
        "top=1\n[Profile0]\nPath=abc\nName = x\nKey=\nnoequals\n  [General] \n"
        "\tStartWithLastProfile=1\nPath=second\n[Profile0]\nPath=later\nWin=a\r\n");
    const std::map<std::string, std::string> expected{
        {".top", "1"},
        {"Profile0.Path", "abc"},
        {"Profile0.Name ", " x"},
        {"General.StartWithLastProfile", "1"},
        {"General.Path", "second"},
        {"Profile0.Win", "a\r"},  // a carriage return is not a line end
    };
    EXPECT_EQ(ini, expected);
    EXPECT_TRUE(parseIni("").empty());
}

class XmlTextTest : public ::testing::Test {
protected:
    // Xerces sets up its memory manager in Initialize, so this must run before a test reads
    // fgMemoryManager.
    static void SetUpTestSuite() { xercesc::XMLPlatformUtils::Initialize(); }
};

TEST_F(XmlTextTest, RoundTrip)
{
    auto* manager = xercesc::XMLPlatformUtils::fgMemoryManager;
    for (const std::string& text :
         {std::string(), std::string("Signature"), std::string("\xc5\xbe\xc4\x8d \xf0\x9f\x98\x80 <a/>")}) {
        // Both converters return buffers allocated from the manager passed in. The caller owns
        // them and must give them back to that same manager.
        XMLCh* x = utf8ToXMLCh(text, manager);
        const std::u16string wide = toWide(text);
        EXPECT_EQ(xercesc::XMLString::stringLen(x), wide.size());
        // memcmp counts bytes, so the unit count is scaled: the last text has 10 units, its emoji
        // taking two, and 20 bytes are compared.
        EXPECT_EQ(std::memcmp(x, wide.data(), wide.size() * sizeof(XMLCh)), 0);
        char* back = xmlChToUtf8(x, manager);
        EXPECT_EQ(std::string(back), text);
        manager->deallocate(back);
        manager->deallocate(x);
    }
    // Null gives an allocated empty string rather than null, so it has to be deallocated like any
    // other result.
    char* empty = xmlChToUtf8(nullptr, manager);
    EXPECT_STREQ(empty, "");
    manager->deallocate(empty);
    EXPECT_ANY_THROW(utf8ToXMLCh("a\xc3\x28", manager));
}
