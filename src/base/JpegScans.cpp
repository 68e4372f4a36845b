/*
 * Walks the marker structure of a JPEG byte buffer and counts its start-of-scan segments, without
 * decoding any picture data. isJpeg looks at the first three bytes only. count relies on that test
 * having passed, since it begins behind the first two bytes without checking them.
 */
#include "base/JpegScans.h"

namespace JpegScans {

namespace {

constexpr unsigned char markerPrefix = 0xFF;
constexpr unsigned char startOfImage = 0xD8;
constexpr unsigned char endOfImage = 0xD9;
constexpr unsigned char startOfScan = 0xDA;
constexpr unsigned char firstRestart = 0xD0;
constexpr unsigned char lastRestart = 0xD7;
constexpr unsigned char temporary = 0x01;

bool standsAlone(unsigned char marker)
{
    return marker == temporary || (marker >= firstRestart && marker <= lastRestart) || marker == startOfImage ||
           marker == endOfImage;
}

}  // namespace

bool isJpeg(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return size >= 3 && bytes[0] == markerPrefix && bytes[1] == startOfImage && bytes[2] == markerPrefix;
}

int count(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    int scans = 0;
    std::size_t at = 2;  // after SOI
    // The bound lets the result reach 101, so a caller can tell too many scans from exactly 100.
    while (at + 1 < size && scans <= most) {
        if (bytes[at] != markerPrefix) {
            ++at;  // not where a marker belongs: look for the next one
            continue;
        }
        const unsigned char marker = bytes[at + 1];
        if (marker == markerPrefix) {  // fill byte
            ++at;
            continue;
        }
        if (marker == endOfImage)
            break;
        if (standsAlone(marker) || marker == 0x00) {
            at += 2;
            continue;
        }
        if (at + 3 >= size)
            break;
        const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        // The length includes its own two bytes but not the marker: 00 0C gives 12 and moves 14
        // bytes on. Even a length of 0 moves 2, so the loop ends on malformed input too.
        at += 2 + length;
        if (marker != startOfScan)
            continue;
        ++scans;
        // The entropy-coded data runs to the next marker that is neither a stuffed zero nor a
        // restart marker.
        while (at + 1 < size) {
            if (bytes[at] == markerPrefix && bytes[at + 1] != 0x00 &&
                !(bytes[at + 1] >= firstRestart && bytes[at + 1] <= lastRestart) && bytes[at + 1] != markerPrefix)
                break;
            // Of two FF bytes only the first is passed, as the second may begin a marker.
            ++at;
        }
    }
    return scans;
}

}  // namespace JpegScans
