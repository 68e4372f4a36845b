#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What loading a PDF may inflate. The parser decodes every cross-reference stream and every
// object stream whole while it loads a document, and holds what it parsed from them: a few
// hundred kilobytes of Flate data padded with blanks inflate to gigabytes. Before a document
// is handed to the parser, its bytes are scanned for those streams and each is decoded into a
// counter (the parser's own filters, nothing kept); a document whose streams inflate beyond
// the bound in total is refused with its reason.
namespace PDF {

// The bound for a document of documentSize bytes: inflationRatio times its size, at least
// inflationFloor.
constexpr std::int64_t inflationFloor = std::int64_t(64) << 20;
constexpr std::int64_t inflationRatio = 16;
std::int64_t inflationLimit(std::int64_t documentSize);

// Empty when the document's cross-reference and object streams inflate to at most
// inflationLimit(size) bytes together; otherwise the reason, naming both numbers. Object
// streams are those that a cross-reference stream names as containers; a stream whose object
// number cannot be told counts too.
std::string checkInflation(const char* data, std::size_t size);

}  // namespace PDF
