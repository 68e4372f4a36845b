#pragma once

#include <QImage>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace TORVEX {
namespace SignPad {

using Bitmap = std::shared_ptr<QImage>;

// Images of the pad windows and screens: Base64 image text or files in (PNG, JPEG, BMP, GIF,
// TIFF), Base64 PNG text out (line feeds as the biometric Base64 writes them). Bad data is
// logged and gives an empty bitmap or text; only a path that is not UTF-8 throws. A picture
// is decoded only within bounds: at most longest_side pixels a side and most_pixels in all
// (told by its header), a JPEG with at most JpegScans::most scans; a file only when it is a
// regular file.
class ImageConverter {
public:
    static constexpr int longest_side = 16384;
    static constexpr std::int64_t most_pixels = std::int64_t(1) << 24;

    static ImageConverter& instance();

    Bitmap from_base64(const std::string& text) const;
    std::string to_base64(const Bitmap& bitmap) const;
    // The picture of a file. A file decoded before and unchanged since (same device, inode,
    // size and modification time) is not decoded again: a capture shows its background on the
    // pad and on the PC screen.
    Bitmap load_file(const std::string& path) const;
    // Remembers the picture of a file that was just written from it (so load_file need not
    // decode it).
    void remember_file(const std::string& path, const QImage& picture) const;
    // A new bitmap of width × height; with keep_aspect one side shrinks to keep the proportions.
    Bitmap resize(const Bitmap& source, unsigned width, unsigned height, bool keep_aspect) const;

private:
    struct Decoded {
        std::string identity;
        QImage picture;
    };
    // The few pictures decoded last, newest first.
    mutable std::mutex cache_mutex;
    mutable std::deque<Decoded> cache;
};

}  // namespace SignPad
}  // namespace TORVEX
