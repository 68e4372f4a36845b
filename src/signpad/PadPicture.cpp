/*
 * Holds a picture in one of two forms and converts through ImageConverter on request, with is_text
 * choosing the form; results are not stored, so each call for the other form converts again.
 */
#include "signpad/PadPicture.h"

#include <utility>

namespace TORVEX {
namespace SignPad {

PadPicture PadPicture::of_bitmap(Bitmap bitmap)
{
    PadPicture picture;
    picture.own = std::move(bitmap);
    return picture;
}

PadPicture PadPicture::of_base64(std::string text)
{
    PadPicture picture;
    picture.text = std::move(text);
    picture.is_text = true;
    return picture;
}

Bitmap PadPicture::bitmap() const
{
    return is_text ? ImageConverter::instance().from_base64(text) : own;
}

std::string PadPicture::base64() const
{
    return is_text ? text : ImageConverter::instance().to_base64(own);
}

}  // namespace SignPad
}  // namespace TORVEX
