/*
 * Loads the pictures of a capture, paints the labels into them and hands them out as shared
 * pointers. Painting happens only while a picture is being stored; after that a change means a new
 * picture, so a holder of an older one is not disturbed. One recursive mutex covers the four
 * pointers, and release() gives it up while it scales the idle picture.
 */
#include "signpad/gui/ImageStorage.h"

#include "base/LogFormat.h"
#include "signpad/DrawLabel.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

namespace {

Bitmap load(const std::string& image, bool base64)
{
    return base64 ? ImageConverter::instance().from_base64(image) : ImageConverter::instance().load_file(image);
}

bool usable(const Bitmap& b)
{
    return b && b->width() > 0 && b->height() > 0;
}

void paint(const Bitmap& image, const WLabel& label)
{
    draw_label(image, label.text, static_cast<unsigned>(label.font_size), label.font_name,
               {label.position.x, label.position.y}, label.color, label.font_style);
}

}  // namespace

bool ImageStorage::store_capture_images(const std::string& idle, const std::string& sign, const std::string& after_sign,
                                        bool images_base64, const std::vector<std::shared_ptr<WLabel>>& labels)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    idle_image = load(idle, images_base64);
    sign_image = load(sign, images_base64);
    after_sign_image = load(after_sign, images_base64);
    // The idle and after-sign pictures are optional; only the sign picture is needed.
    if (!usable(idle_image) || !usable(sign_image) || !usable(after_sign_image))
        logSignpad(usable(sign_image) ? 3 : 2, "At least one of the images is empty when trying to store them!");
    if (!sign_image)
        return false;
    // The lock is held since loading, so get() cannot hand out the sign picture before its labels
    // are on it.
    for (const auto& label : labels) {
        if (label->image_type == 2)
            paint(sign_image, *label);
    }
    return true;
}

bool ImageStorage::store_render_image(const std::string& render, bool images_base64,
                                      const std::vector<std::shared_ptr<WLabel>>& labels)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    render_image = load(render, images_base64);
    if (render_image) {
        for (const auto& label : labels)
            paint(render_image, *label);
    }
    return true;
}

Bitmap ImageStorage::stored(int image_type)
{
    switch (image_type) {
        case 0:
            return render_image;
        case 1:
            return idle_image;
        case 2:
            return sign_image;
        case 3:
            return after_sign_image;
        default:
            logSignpad(2, makeString("Trying to get unknown IMAGETYPE: ", image_type));
            return nullptr;
    }
}

Bitmap ImageStorage::get(int image_type)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return stored(image_type);
}

bool ImageStorage::rotate()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // All three are checked before the first is turned, so a failure never leaves some pictures
    // rotated and others not.
    if (!idle_image || !sign_image || !after_sign_image) {
        logSignpad(2, "Unable to rotate images. At least one of the images is empty!");
        return false;
    }
    // Mirroring along both axes is a turn by 180 degrees: the pixel at (0, 0) goes to (width - 1,
    // height - 1). Whoever took a picture before this must call get() again to see the turned one.
    for (Bitmap* image : {&idle_image, &sign_image, &after_sign_image})
        *image = std::make_shared<QImage>((*image)->mirrored(true, true));
    return true;
}

void ImageStorage::release(bool keep_idle, std::pair<int, int> screen)
{
    Bitmap idle;
    {
        // Moving idle_image out leaves it null, which lets the second locked part below tell
        // whether a new capture has stored one. Scaling between the two parts does not hold up
        // get().
        std::lock_guard<std::recursive_mutex> guard(mutex);
        idle = std::move(idle_image);
        sign_image.reset();
        after_sign_image.reset();
        render_image.reset();
    }
    if (!keep_idle || !usable(idle) || screen.first <= 0 || screen.second <= 0)
        return;
    if (idle->width() != screen.first || idle->height() != screen.second)
        idle = ImageConverter::instance().resize(idle, static_cast<unsigned>(screen.first),
                                                 static_cast<unsigned>(screen.second), false);
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // A capture that began meanwhile keeps the pictures it stored.
    if (!idle_image)
        idle_image = std::move(idle);
}

}  // namespace SignPad
}  // namespace TORVEX
