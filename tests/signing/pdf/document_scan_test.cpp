#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signing/pdf/DocumentScan.h"
#include "signing/pdf/MemoryInputDevice.h"

namespace {

std::vector<std::int64_t> ends(const std::string& text)
{
    return PDF::revisionEnds(reinterpret_cast<const unsigned char*>(text.data()), std::int64_t(text.size()));
}

}  // namespace

// Revision ends: after each "%%EOF" and its line end; bytes after the last one that are more
// than blanks make one more revision. Markers cut short, split by a '%' or at the very end are
// where a byte-by-byte search goes wrong.
TEST(DocumentScan, RevisionEndsFollowEachEndMarker)
{
    struct Case {
        std::string text;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"%PDF-1.4\n%%EOF", {14}},
        {"%PDF-1.4\n%%EOF\r\n", {16}},
        {"%PDF-1.4\n%%EOF\rx", {15, 16}},
        {"a%%EOF\nb%%EOF\n  \n", {7, 14}},
        {"%%%EOF\n", {7}},
        {"%%EO", {4}},
        {"%%EOF%%EOF", {5, 10}},
        {"%%E%%EOF\n%", {9, 10}},
        {std::string("\0%%EOF\n", 7), {7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ends(c.text), c.expected) << '"' << c.text << '"';
}

// The parser's input over borrowed bytes behaves as a file would: seeking past the end is
// allowed and reads there find the end, a short read reports it, a seek clears it.
TEST(DocumentScan, MemoryInputDeviceReadsLikeAFile)
{
    const std::string bytes = "0123456789";
    PDF::MemoryInputDevice device(bytes.data(), bytes.size());
    EXPECT_EQ(device.GetChar(), '0');
    EXPECT_EQ(device.Look(), '1');
    EXPECT_EQ(device.Tell(), 1);
    device.Seek(-2, std::ios_base::end);
    char buffer[8] = {};
    EXPECT_EQ(device.Read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_TRUE(device.Eof());
    device.Seek(3, std::ios_base::cur);
    EXPECT_FALSE(device.Eof());
    EXPECT_EQ(device.Tell(), 13);
    EXPECT_EQ(device.GetChar(), EOF);
    EXPECT_EQ(device.Read(buffer, 4), 0);
    device.Seek(4);
    EXPECT_EQ(device.GetChar(), '4');
    EXPECT_THROW(device.Seek(-1), PoDoFo::PdfError);
}
