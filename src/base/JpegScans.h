#pragma once

#include <cstddef>

// The scans of a JPEG picture, counted from its markers without decoding it. A progressive
// picture is decoded scan by scan, each scan a pass over all the picture's coefficients, so
// that a few bytes repeating one refinement scan cost as much as a whole picture each:
// pictures with more scans than any encoder makes are refused before they are decoded.
namespace JpegScans {

// More scans than this are refused. Encoders make up to a few dozen (one per component and
// spectral band and bit of refinement).
constexpr int most = 100;

// True when data starts like a JPEG file (SOI followed by a marker).
bool isJpeg(const char* data, std::size_t size);

// The start-of-scan markers of a JPEG file, counted up to the end of the picture (EOI) or of
// the data; counting stops once more than `most` were found.
int count(const char* data, std::size_t size);

}  // namespace JpegScans
