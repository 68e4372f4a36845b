#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "records/PictureText.h"
#include "signpad/PictureDecoder.h"

class QImage;

// A picture of a capture request (JSON object "filepath", "image", "format", "posX", "posY",
// "scaleX", "scaleY") and the file it is written to before a capture.
struct Image {
    std::string filepath;
    PictureText image;  // Base64 text of the picture
    std::string format = "PNG";
    std::int32_t width = 0;   // of the picture last written to filepath
    std::int32_t height = 0;  // likewise
    double posX = 0.0;
    double posY = 0.0;
    double scaleX = 100.0;
    double scaleY = 100.0;
    std::string biometrical_data;  // of a captured signature: the encrypted pen data
    std::string refusal;           // the bound or limit for which writeFile last refused the picture
    std::string reason;            // why writeFile last refused it, also when its bytes are no picture

    // Largest picture decoded, per side and in pixels (the pad library's picture decoder's).
    static constexpr int longestSide = TORVEX::SignPad::PictureDecoder::longest_side;
    static constexpr std::int64_t mostPixels = TORVEX::SignPad::PictureDecoder::most_pixels;

    // Codes of writeFile, savePixmap and assignCachePath.
    static constexpr int written = 1;
    static constexpr int failed = -2;
    static constexpr int formatNotSet = -1;

    // Decodes the Base64 picture, checks that it is a picture of `format` (decoded by the pad
    // library's PictureDecoder, within its bounds and limits) and writes the decoded bytes
    // unchanged to filepath (mode 0600, the folder created when missing); sets width and
    // height. An image without picture text or format counts as written (1) and writes
    // nothing; -2 on any failure, logged, with the reason in `refusal` when a bound or limit
    // refused the picture. With `decoded`, the picture written is put there (so that whoever shows the
    // file need not decode it again), scaled in the decoder to cover where a pad's pictures are
    // shown (PictureDecoder::shown_within); width and height stay the picture's own.
    int writeFile(QImage* decoded = nullptr);
    // writeFile for each of images, their pictures decoded side by side under one budget: the
    // codes in their order, and with `decoded` the pictures written (null where none was).
    static std::vector<int> writeFiles(const std::vector<Image*>& images, std::vector<QImage>* decoded = nullptr);

    // Writes a picture the program made itself to filepath as PNG: scaled to exactly
    // width × height when both are non-zero, else as it is. 1 (also for a null picture or
    // when encoding fails, logged), -2 when the file cannot be written.
    int savePixmap(const QImage& picture, int width, int height);

    // Places the picture's file in the cache folder: a given filepath is reduced to its last
    // path component below it (the text comes from a web page and must never name a place
    // outside the cache), an empty one becomes a new unused "img-XXXXXX.<format>". -1 when
    // format is empty: a given filepath is still reduced into the cache folder (a path that
    // names nothing there is emptied), no new name is made. Else 1. Creates no file.
    int assignCachePath();

    // The application-data folder followed by "/resourcecache/".
    static QString cacheFolder();
};
