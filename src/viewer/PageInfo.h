#pragma once

#include <QByteArray>
#include <QSize>
#include <vector>

// What the page-information tool says about a PDF: a line "Pages:" with the count, and per
// page a line with "Page", the page number right-aligned in columns 5 to 9, "size:" in columns
// 11 to 15, then width, a separator word and height in points.
struct PageInfo {
    int announcedPages = -1;   // the "Pages:" line's number; -1 without one
    std::vector<QSize> sizes;  // one per "size:" line, in pixels at the given dpi

    static PageInfo parse(const QByteArray& text, int dpi);
};
