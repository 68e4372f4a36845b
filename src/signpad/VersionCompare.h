#pragma once

#include <string>
#include <vector>

namespace TORVEX {
namespace SignPad {

// The numbers of a dotted version text ("v" in front ignored, a trailing dot adds nothing).
// A token that is not a number throws ISOEncoderException.
std::vector<int> parse_version(const std::string& version);

// Compares version with reference over the reference's tokens only: 0 equal, 1 version
// greater, 2 version smaller. A reference with more tokens than the version throws
// ISOEncoderException.
int compare_versions(const std::string& version, const std::string& reference);

}  // namespace SignPad
}  // namespace TORVEX
