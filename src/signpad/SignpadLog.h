#pragma once

#include <string>

namespace TORVEX {
namespace SignPad {

// The pad library's log front-end: the tag "Signpad: " and the module levels of logTagged
// (0 information, 1 warning, 3 debug, any other critical).
void logSignpad(int level, const std::string& text);

// The front-ends of the biometric records and the byte packers ("ISO encoder: ") and of the
// Base64 wrapper ("Base64 Encoder: ").
void log_iso_encoder(int level, const std::string& text);
void log_base64_encoder(int level, const std::string& text);

}  // namespace SignPad
}  // namespace TORVEX
