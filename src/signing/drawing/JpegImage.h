#pragma once

#include <QImage>
#include <cstddef>

// JPEG decoding for the pictures of visible signatures, from memory with libjpeg. A corrupt
// image ends in a null image (libjpeg's own error handling would end the process), the image's
// size is checked against a bound before any pixel memory is taken, and a progressive picture
// with more scans than any encoder makes (JpegScans::most, the bound of every JPEG reader of
// the program) is refused: before decoding when its markers show them, and in any case once the
// decoder reaches the scan past the bound, since each scan is a pass over all of the picture.
namespace PDF {

// Largest picture decoded: per side and in pixels.
constexpr int longestJpegSide = 16384;
constexpr long long mostJpegPixels = 16LL * 1024 * 1024;

// The JPEG as an RGB image; null when it is not a JPEG, not of three colour components, too
// large, of too many scans, or broken.
QImage decodeJpeg(const unsigned char* data, std::size_t size);

}  // namespace PDF
