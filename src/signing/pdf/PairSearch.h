#pragma once

#include <cstddef>

// Finding a keyword in a document's raw bytes. A single letter turns up every few hundred bytes
// of compressed data, so that stopping at each to compare the rest costs more than reading the
// bytes; two letters together turn up every few tens of kilobytes.
namespace PDF {

// The first place in [from, to) where first is followed by second (both within the range);
// std::string::npos when there is none.
std::size_t findPair(const char* data, std::size_t from, std::size_t to, char first, char second);

}  // namespace PDF
