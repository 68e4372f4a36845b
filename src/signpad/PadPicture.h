#pragma once

#include <string>

#include "signpad/ImageConverter.h"

namespace TORVEX {
namespace SignPad {

// A picture for a pad's screen, as it reached the tablet manager: a bitmap this service decoded
// and checked itself (a capture's stored picture), or Base64 picture text from the other side of a
// remote session. Each form is handed on as it is: a bitmap to a pad here, text over the session's
// channel. A conversion is made only where the other form is needed: the text of a bitmap is Base64
// PNG (what the other side reads), and the bitmap of text is decoded as every picture from outside
// is, within the decoder's bounds. A copy shares the picture.
class PadPicture {
public:
    PadPicture() = default;
    static PadPicture of_bitmap(Bitmap bitmap);
    static PadPicture of_base64(std::string text);

    // The picture to show; null for an empty picture or text that is no picture (logged).
    Bitmap bitmap() const;
    // Base64 PNG text of a bitmap; the text as it came otherwise.
    std::string base64() const;

private:
    Bitmap own;
    std::string text;
    bool is_text = false;
};

}  // namespace SignPad
}  // namespace TORVEX
