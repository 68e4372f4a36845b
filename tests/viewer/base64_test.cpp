/*
 * Checks the Base64 decoder against known texts, in two steps: a call without an output buffer
 * gives the length, and a second call fills a buffer of that size. The length argument goes in as
 * the buffer's capacity and comes out as a byte count.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewer/LectornBase64.h"

namespace {

std::string decoded(const std::string& text)
{
    std::size_t length = 0;
    Lectorn::Base64Decode(text.data(), text.size(), nullptr, length);
    std::string out(length, '\0');
    EXPECT_TRUE(Lectorn::Base64Decode(text.data(), text.size(), reinterpret_cast<unsigned char*>(&out[0]), length));
    // The second call may change length, so the string is cut to what it reports.
    out.resize(length);
    return out;
}

TEST(LectornBase64, DecodesAndSkipsWhatIsNotOfTheAlphabet)
{
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"QQ==", "A"},
        {"Q\r\nQ=\n=", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QU JD RA==", "ABCD"},
        {"", ""},
        {std::string("QUJD\0QUJD", 9), "ABC"},  // a NUL at the start of a group ends the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.text), c.bytes) << c.text;
}

TEST(LectornBase64, LengthOnlyAndTooSmallOutput)
{
    const std::string text = "QUJDREVG";  // ABCDEF
    std::size_t length = 0;
    // Without a buffer the call returns false yet still sets the length: 8 characters are two
    // groups of 3 bytes, so 6.
    EXPECT_FALSE(Lectorn::Base64Decode(text.data(), text.size(), nullptr, length));
    EXPECT_EQ(length, 6u);
    unsigned char small[4] = {0, 0, 0, 0xEE};
    length = 3;
    EXPECT_FALSE(Lectorn::Base64Decode(text.data(), text.size(), small, length));
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(small[3], 0xEE) << "nothing is written past the given length";
}

}  // namespace
