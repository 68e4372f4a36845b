#pragma once

#include <QImage>
#include <cstddef>

// JPEG decoding for the pictures of visible signatures, from memory with libjpeg. A corrupt
// image ends in a null image (libjpeg's own error handling would end the process), and the
// image's size is checked against a bound before any pixel memory is taken.
namespace PDF {

// Largest picture decoded: per side and in pixels.
constexpr int longestJpegSide = 16384;
constexpr long long mostJpegPixels = 16LL * 1024 * 1024;

// The JPEG as an RGB image; null when it is not a JPEG, not of three colour components, too
// large, or broken.
QImage decodeJpeg(const unsigned char* data, std::size_t size);

}  // namespace PDF
