#pragma once

#include <string>

#include "biometrics/iso19794/RepresentationHeader.h"
#include "signpad/BiometricalSignatureData.h"

namespace TORVEX {
namespace SignPad {

// Reads back a record of encode_iso19794_7 from its Base64 text: the samples (X and Y keep
// the signing area's origin, T stays relative to the first sample, state 1) and the meta
// data. The version of the program that stored the record decides its extended data:
// 2.3.4 and later the current layout, 2.3.0 the older one; any other version is refused.
// Every failure throws ISOEncoderException; counts are checked against the bytes there
// before anything is allocated. header, when given, receives the representation header.
BiometricalSignatureData decode_iso19794_7(const std::string& base64_text, const std::string& version,
                                           RepresentationHeader* header = nullptr);

}  // namespace SignPad
}  // namespace TORVEX
