#pragma once

#include <string>
#include <vector>

// Base64 helpers of the token key classes (xml-security-c's encoder and decoder).
namespace CNGKeySupport {

std::vector<unsigned char> decodeBase64(const char* text, unsigned int length);
// Writes the Base64 text of data into out (at most outLength characters); returns the
// count written, or -1 when it does not fit.
int encodeBase64(const std::vector<unsigned char>& data, char* out, unsigned int outLength);

}  // namespace CNGKeySupport
