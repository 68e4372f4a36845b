#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "signpad/ImageConverter.h"
#include "signpad/gui/WLabel.h"

namespace TORVEX {
namespace SignPad {

// The background images of one capture (IMAGETYPE 0 render, 1 idle, 2 sign, 3 after sign),
// loaded once with their labels; handed out shared, as they are.
class ImageStorage {
public:
    // Loads idle, sign and after-sign images (Base64 data or file paths) and paints the
    // labels of image type 2 on the sign image; false without a sign image.
    bool store_capture_images(const std::string& idle, const std::string& sign, const std::string& after_sign,
                              bool images_base64, const std::vector<std::shared_ptr<WLabel>>& labels);
    bool store_render_image(const std::string& render, bool images_base64,
                            const std::vector<std::shared_ptr<WLabel>>& labels);
    // The picture itself, shared rather than copied: what is stored is never changed in place (a
    // rotation stores a new picture), so the holder keeps what it was given; the pad GUI draws it,
    // a pad here takes it as it is, a remote one its PNG text. Null for a missing or unknown image.
    Bitmap get(int image_type);
    // Turns idle, sign and after-sign images by 180 degrees; false when one is missing.
    bool rotate();
    // Lets the pictures of a capture that ended go. With keep_idle the idle picture stays for
    // the pad that shows it until the next capture, at the size of that pad's screen (which is
    // what the pad is sent: a larger one would be scaled to it anyway).
    void release(bool keep_idle, std::pair<int, int> screen);

private:
    Bitmap stored(int image_type);

    std::recursive_mutex mutex;
    Bitmap idle_image;
    Bitmap sign_image;
    Bitmap after_sign_image;
    Bitmap render_image;
};

}  // namespace SignPad
}  // namespace TORVEX
