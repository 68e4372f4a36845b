#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace XAdES {

// A failure of the XAdES code: a numeric code and a text (often empty). Thrown by value and
// caught by reference; deliberately no std::exception, so handlers that map std::exception
// do not catch it by accident.
//   1  "Multiple signatures in document, Id must be specified."   14 no ds:Signature
//   3  "Invalid XAdES structure present." (also bad time-stamp KeyInfo, no signature in
//      XMLTimeStamp)                                              15 no SignatureTimeStamp first
//   4..7 UnsignedProperties structure                             17 no ds:Signature in a TSA answer
//   8, 9 no / several ds:SignatureValue                           18 nonce of the answer differs
//   10..13 SignatureTimeStamp structure                           19 time stamp not granted
//   20 no ds:Signature directly in the answer                     23 no QualifyingProperties
//   25 the time stamp failed its own check                        26, 27 no / unreferenced TimeStampInfo
//   29 unreferenced KeyInfo of the authority                      100 an operation lacks what it needs
struct Exception {
    std::int32_t code = 0;
    std::string message;

    Exception(std::int32_t code, std::string message = std::string()) : code(code), message(std::move(message)) {}
};

}  // namespace XAdES
