#pragma once

#include <cstddef>

namespace Lectorn {

// Decodes standard Base64 (A-Z a-z 0-9 + /). Other characters, "=" and line breaks included,
// are skipped; four alphabet characters give three bytes, a trailing two or three give one or
// two; a NUL at the start of a group ends the text. With a null output only the needed length
// is stored in outputLength (result false); with an output of outputLength bytes the result
// is false (writing stopped) when more are needed, else true; outputLength receives the
// decoded length either way.
bool Base64Decode(const char* text, std::size_t textLength, unsigned char* output, std::size_t& outputLength);

}  // namespace Lectorn
