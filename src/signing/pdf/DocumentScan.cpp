/*
 * Answers questions about a whole document from two sources: the loaded PoDoFo document for object
 * numbers and information entries, and the raw bytes for where its revisions end.
 * revisionEndsOfFile maps a file and hands its bytes to revisionEnds; revisionOf takes such a list
 * of offsets to place a signed range in a revision.
 */
#include "signing/pdf/DocumentScan.h"

#include <podofo/podofo.h>

#include <QFile>
#include <cstring>

#include "base/LogFormat.h"
#include "signing/pdf/PairSearch.h"

using namespace PoDoFo;

namespace PDF {

namespace {

const char eofMarker[] = "%%EOF";
constexpr std::size_t eofLength = sizeof(eofMarker) - 1;

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

}  // namespace

int countXrefGaps(PdfMemDocument& document)
{
    int gaps = 0;
    try {
        std::uint32_t previous = 0;
        for (const PdfObject* object : document.GetObjects()) {
            const std::uint32_t number = object->Reference().ObjectNumber();
            // A run of missing numbers counts once: objects 1, 2, 5, 6 give one gap, at 5. A first
            // object not numbered 1 is a gap too.
            if (number != previous + 1)
                ++gaps;
            previous = number;
        }
    } catch (const PdfError& e) {
        logDebugFormat("PoDoFo error : %s", e.what());
    }
    return gaps;
}

std::string readInfoEntry(const std::string& key, PdfMemDocument& document)
{
    PdfInfo* info = document.GetInfo();
    if (info == nullptr || info->GetObject() == nullptr || !info->GetObject()->IsDictionary())
        return {};
    // Follows a reference, so a value stored as an object of its own is found as well.
    const PdfObject* entry = info->GetObject()->GetIndirectKey(PdfName(key));
    if (entry == nullptr)
        return {};
    return entry->GetString().GetStringUtf8();
}

std::vector<std::int64_t> revisionEnds(const unsigned char* data, std::int64_t length)
{
    std::vector<std::int64_t> ends;
    if (data == nullptr || length <= 0)
        return ends;
    const std::size_t size = std::size_t(length);
    std::size_t at = 0;
    while (at + eofLength <= size) {
        // The marker's "%%", then the rest of it.
        const std::size_t hit =
            findPair(reinterpret_cast<const char*>(data), at, size - eofLength + 2, eofMarker[0], eofMarker[1]);
        if (hit == std::string::npos)
            break;
        if (std::memcmp(data + hit, eofMarker, eofLength) != 0) {
            // One byte on, not two, because pairs can overlap: in "%%%EOF" the pair at 0 fails and
            // the one at 1 is the marker.
            at = hit + 1;
            continue;
        }
        std::size_t end = hit + eofLength;
        // The marker's line end: CR LF, LF or CR.
        if (end < size && data[end] == '\r')
            ++end;
        if (end < size && data[end] == '\n')
            ++end;
        ends.push_back(std::int64_t(end));
        at = end;
    }
    // Bytes after the last marker that are more than blanks form one more revision.
    std::size_t tail = ends.empty() ? 0 : std::size_t(ends.back());
    while (tail < size && isBlank(data[tail]))
        ++tail;
    if (tail < size)
        ends.push_back(length);
    return ends;
}

std::vector<std::int64_t> revisionEndsOfFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() == 0)
        return {};
    // Mapped, not read: a large document is scanned without a copy in memory.
    const uchar* data = file.map(0, file.size());
    if (data == nullptr)
        return {};
    std::vector<std::int64_t> ends = revisionEnds(data, file.size());
    // The list holds offsets, not pointers into the mapping, so it outlives the unmapping.
    file.unmap(const_cast<uchar*>(data));
    return ends;
}

int revisionOf(const std::vector<std::int64_t>& ends, std::int64_t rangeEnd)
{
    if (rangeEnd < 0)
        return -1;
    int revision = 1;
    for (std::int64_t end : ends) {
        if (end < rangeEnd)
            ++revision;
    }
    // A range reaching past the last end counts as the last revision: with ends 100 and 250, a
    // rangeEnd of 100 gives 1, 180 gives 2, and 300 gives 2 instead of 3. With no ends the result
    // stays 1.
    if (!ends.empty() && revision > int(ends.size()))
        revision = int(ends.size());
    return revision;
}

}  // namespace PDF
