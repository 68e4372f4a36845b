/*
 * Reads the text output of a PDF information tool line by line and collects the page count and the
 * page sizes in pixels. Lines of other kinds are skipped. The announced count and the number of
 * sizes are gathered independently, so they can differ.
 */
#include "viewer/PageInfo.h"

#include <QList>
#include <algorithm>
#include <cmath>

namespace {

// The number at the start of text, as a C-locale scanf "%f" reads it; false without one.
bool leadingNumber(const QByteArray& text, double& value)
{
    int end = 0;
    const int n = text.size();
    if (end < n && (text[end] == '+' || text[end] == '-'))
        ++end;
    const int digitsFrom = end;
    while (end < n && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end < n && text[end] == '.') {
        ++end;
        while (end < n && text[end] >= '0' && text[end] <= '9')
            ++end;
    }
    // Rejects a text without digits, such as "" or "-", and a lone point.
    if (end == digitsFrom || (end == digitsFrom + 1 && text[digitsFrom] == '.'))
        return false;
    int exponentEnd = end;
    if (exponentEnd < n && (text[exponentEnd] == 'e' || text[exponentEnd] == 'E')) {
        ++exponentEnd;
        if (exponentEnd < n && (text[exponentEnd] == '+' || text[exponentEnd] == '-'))
            ++exponentEnd;
        const int exponentDigits = exponentEnd;
        while (exponentEnd < n && text[exponentEnd] >= '0' && text[exponentEnd] <= '9')
            ++exponentEnd;
        // An exponent counts only with digits behind it, so "12e" is read as 12.
        if (exponentEnd > exponentDigits)
            end = exponentEnd;
    }
    bool ok = false;
    value = text.left(end).toDouble(&ok);  // always the C locale
    return ok && std::isfinite(value);
}

int pixels(double points, double scale)
{
    // The clamp bounds negative and huge sizes before they are rounded to int.
    return static_cast<int>(std::lround(std::clamp(points, 0.0, 10000.0) * scale));
}

}  // namespace

PageInfo PageInfo::parse(const QByteArray& text, int dpi)
{
    PageInfo info;
    // Pixels per PDF point.
    const double scale = dpi * 0.352778 / 25.4;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("Pages:")) {
            if (line.size() > 5) {
                bool ok = false;
                const int count = line.mid(6).trimmed().toInt(&ok);
                // A count that does not parse leaves the earlier value; of several valid ones the
                // last stays.
                if (ok)
                    info.announcedPages = count;
            }
            continue;
        }
        if (!line.startsWith("Page") || line.size() < 15)
            continue;
        bool numbered = false;
        line.mid(4, 5).trimmed().toInt(&numbered);
        // In "Page    1 size: 612 x 792 pts" the number fills offsets 4 to 8 and "size:" starts at
        // 10. "Page size:" has no number there and is skipped.
        if (!numbered || line.mid(10, 5) != "size:")
            continue;
        // Width, a separator word, height.
        const QList<QByteArray> words = line.mid(15).simplified().split(' ');
        double width = 0.0;
        double height = 0.0;
        if (words.size() >= 3 && leadingNumber(words[0], width))
            leadingNumber(words[2], height);
        // An unreadable size is still added, as zero, so that later pages keep their positions in
        // the list.
        info.sizes.emplace_back(pixels(width, scale), pixels(height, scale));
    }
    return info;
}
