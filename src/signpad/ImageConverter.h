#pragma once

#include <QImage>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "signpad/PictureDecoder.h"

namespace TORVEX {
namespace SignPad {

using Bitmap = std::shared_ptr<QImage>;

// Images of the pad windows and screens: Base64 image text or files in (PNG, JPEG, BMP, GIF,
// ICO, SVG), Base64 PNG text out (line feeds as the biometric Base64 writes them). Bad data is
// logged and gives an empty bitmap or text; only a path that is not UTF-8 throws. A picture
// is decoded only through PictureDecoder, within its bounds and limits; a file only when it is
// a regular file.
class ImageConverter {
public:
    static constexpr int longest_side = PictureDecoder::longest_side;
    static constexpr std::int64_t most_pixels = PictureDecoder::most_pixels;

    static ImageConverter& instance();

    Bitmap from_base64(const std::string& text) const;
    std::string to_base64(const Bitmap& bitmap) const;
    // The picture of a file. A file decoded before and unchanged since (same device, inode,
    // size and modification time) is not decoded again while its picture is kept: a capture
    // shows its background on the pad and on the PC screen. Pictures are kept up to
    // [pictures] cacheBytes in all, counted by what each keeps, the newest first.
    Bitmap load_file(const std::string& path) const;
    // Remembers the picture of a file that was just written from it (so load_file need not
    // decode it).
    void remember_file(const std::string& path, const QImage& picture) const;
    // Lets every kept picture go (a request ended: its picture files are gone).
    void forget_files() const;
    // A new bitmap of width × height; with keep_aspect one side shrinks to keep the proportions.
    Bitmap resize(const Bitmap& source, unsigned width, unsigned height, bool keep_aspect) const;

private:
    struct Decoded {
        std::string identity;
        QImage picture;
        std::int64_t bytes;  // what the entry keeps
    };
    void keep(const std::string& identity, const QImage& picture) const;

    // The pictures decoded last, newest first, and the bytes they keep.
    mutable std::mutex cache_mutex;
    mutable std::deque<Decoded> cache;
    mutable std::int64_t cached_bytes = 0;
};

}  // namespace SignPad
}  // namespace TORVEX
