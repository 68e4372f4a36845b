/*
 * Feeds short hand-written page listings to PageInfo::parse and checks the announced page count
 * apart from the pixel sizes of the pages listed.
 */
#include <gtest/gtest.h>

#include "viewer/PageInfo.h"

namespace {

TEST(PageInfo, ReadsSizeLinesByTheirColumns)
{
    const QByteArray text =
        "Producer:       test\n"
        "Pages:          4\n"
        "Page    1 size: 595.28 x 841.89 pts (A4)\n"
        "Page    1 rot:  0\n"
        "Page    2 size: 612 x 792 pts (letter)\r\n"
        "Page   xx size: 100 x 100 pts\n"    // no page number: ignored
        "Page    3 size: -50 x 99999 pts\n"  // clamped to 0..10000 points
        "Page    4 size: wide x 300\n";      // no number: the page is there, with no size
    const PageInfo info = PageInfo::parse(text, 150);
    EXPECT_EQ(info.announcedPages, 4);
    ASSERT_EQ(info.sizes.size(), 4u);
    // Points times dpi ÷ 72, rounded to nearest: 841.89 × 150 ÷ 72 = 1753.9 gives 1754.
    EXPECT_EQ(info.sizes[0], QSize(1240, 1754));
    EXPECT_EQ(info.sizes[1], QSize(1275, 1650));
    // The clamp acts on points, before scaling: 10000 × 150 ÷ 72 = 20833.
    EXPECT_EQ(info.sizes[2], QSize(0, 20833));
    // One unreadable number voids both sides; 300 alone would give 625.
    EXPECT_EQ(info.sizes[3], QSize(0, 0));
    EXPECT_EQ(PageInfo::parse(text, 72).sizes[0], QSize(595, 842));
}

TEST(PageInfo, AnnouncedPagesBeyondTheListedOnesMakeNoPages)
{
    const PageInfo info = PageInfo::parse("Pages:          20\nPage    1 size: 10 x 10 pts\nPage    2 size: 10", 150);
    EXPECT_EQ(info.announcedPages, 20);
    // Stops here on a wrong count, as sizes[1] is read next.
    ASSERT_EQ(info.sizes.size(), 2u);
    EXPECT_EQ(info.sizes[1], QSize(0, 0)) << "a cut size line is a page without a size";
    EXPECT_TRUE(PageInfo::parse("", 150).sizes.empty());
}

}  // namespace
