#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PoDoFo {
class PdfMemDocument;
}

// What the PDF engine reads from a whole document besides its signatures: gaps in the object
// numbering, entries of the information dictionary, and where each revision ends.
namespace PDF {

// Number of objects whose number is not the previous object's plus 1 (counting from 0); a
// PoDoFo error during the walk is logged and the count so far returned.
int countXrefGaps(PoDoFo::PdfMemDocument& document);

// The UTF-8 text of an entry of the document information dictionary; empty when there is no
// such dictionary or entry. An entry that is not a string throws a PoDoFo error.
std::string readInfoEntry(const std::string& key, PoDoFo::PdfMemDocument& document);

// The offsets just past each "%%EOF" marker (and the line end after it), in file order: the
// ends of the document's revisions. Trailing bytes after the last marker make one more end at
// the end of the data.
std::vector<std::int64_t> revisionEnds(const unsigned char* data, std::int64_t length);
// The same for a file; empty when it cannot be read.
std::vector<std::int64_t> revisionEndsOfFile(const std::string& path);

// The revision (counted from 1) whose end a signed range reaching rangeEnd covers: one more
// than the number of revisions ending before it. -1 for a negative rangeEnd.
int revisionOf(const std::vector<std::int64_t>& ends, std::int64_t rangeEnd);

}  // namespace PDF
