#pragma once

#include <memory>

#include "biometrics/iso19794/EncodedBiometricalData.h"
#include "signpad/BiometricalSignatureData.h"

namespace TORVEX {
namespace SignPad {

// The format name of the records written here.
extern const char* const iso19794_format;

// The record of one signature: an ISO/IEC 19794-7 signature time series in the full format
// (one representation; channels X, Y, T and F) followed by the program's extended data
// (signature number, tablet type name, the tablet's input resolution, network-card
// address), as Base64 text. X and Y are the samples plus the signing area's origin, rounded;
// T is relative to the first sample. A value outside its channel's range, or a field that
// does not fit its bytes, throws std::runtime_error (range tests) or ISOEncoderException
// (everything else); so does a record without meta data.
std::unique_ptr<EncodedBiometricalData> encode_iso19794_7(const BiometricalSignatureData& data);

}  // namespace SignPad
}  // namespace TORVEX
