#pragma once

#include <QImage>
#include <memory>
#include <string>

namespace TORVEX {
namespace SignPad {

using Bitmap = std::shared_ptr<QImage>;

// Images of the pad windows and screens: Base64 image text or files in (PNG, JPEG, BMP, GIF,
// TIFF), Base64 PNG text out (line feeds as the biometric Base64 writes them). Bad data is
// logged and gives an empty bitmap or text; only a path that is not UTF-8 throws.
class ImageConverter {
public:
    static ImageConverter& instance();

    Bitmap from_base64(const std::string& text) const;
    std::string to_base64(const Bitmap& bitmap) const;
    Bitmap load_file(const std::string& path) const;
    // A new bitmap of width × height; with keep_aspect one side shrinks to keep the proportions.
    Bitmap resize(const Bitmap& source, unsigned width, unsigned height, bool keep_aspect) const;
};

}  // namespace SignPad
}  // namespace TORVEX
