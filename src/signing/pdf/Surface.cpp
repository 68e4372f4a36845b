#include "signing/pdf/Surface.h"

#include <algorithm>
#include <cmath>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "signing/Base64.h"
#include "signing/pdf/AppearanceText.h"

namespace PDF {

namespace {

// The Base64 form of a JPEG's first bytes (FF D8 FF).
const char jpegStart[] = "/9j";
constexpr std::size_t shortestJpegText = 11;

}  // namespace

bool Surface::LoadImage(const std::string& base64Jpeg)
{
    // A new image takes the place of the one held; one that does not load leaves none, so a
    // picture that could not be read is left out instead of repeating the previous one.
    if (base64Jpeg.size() < shortestJpegText || base64Jpeg.compare(0, 3, jpegStart) != 0) {
        loadPicture({});
        return false;
    }
    std::vector<unsigned char> bytes;
    base64Decode(base64Jpeg, bytes);
    if (!loadPicture(bytes)) {
        logDebugFormat("Failed to create the image to be loaded");
        return false;
    }
    return true;
}

void Surface::DrawText(const std::u16string& text, bool issuerOrder, bool compactSerial)
{
    if (drawsText())
        drawPlainText(expandAppearanceText(*this, text, issuerOrder, compactSerial));
}

void Surface::SetPosition(int positionX, int positionY)
{
    // Whole pixels: the next lower one, also left of or above the origin.
    cursorX = int(std::floor(double(toPixelValue(float(positionX) * pixelsPerTenth))));
    cursorY = int(std::floor(double(toPixelValue(float(positionY) * pixelsPerTenth))));
}

bool Surface::GetPixels(int channels, std::vector<unsigned char>& pixels)
{
    const std::size_t n = std::size_t(pixelWidth) * std::size_t(pixelHeight);
    std::vector<unsigned char> rgb(3 * n);
    if (!ReadPixels(rgb.data(), rgb.size()))
        return false;
    if (channels == 4) {
        pixels.resize(4 * n);
        rgbToCmyk(rgb.data(), rgb.size(), pixels.data());
    } else if (channels == 1) {
        rgbToGray(rgb.data(), rgb.size());
        rgb.resize(n);
        pixels = std::move(rgb);
    } else {
        pixels = std::move(rgb);
    }
    return true;
}

std::size_t rgbToCmyk(const unsigned char* rgb, std::size_t count, unsigned char* out)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i + 2 < count; i += 3) {
        const double r = rgb[i] / 255.0, g = rgb[i + 1] / 255.0, b = rgb[i + 2] / 255.0;
        const double k = 1.0 - std::max({r, g, b});
        double c = 0, m = 0, y = 0;
        if (k < 1.0) {
            c = (1.0 - r - k) / (1.0 - k);
            m = (1.0 - g - k) / (1.0 - k);
            y = (1.0 - b - k) / (1.0 - k);
        }
        out[written++] = static_cast<unsigned char>(c * 255);
        out[written++] = static_cast<unsigned char>(m * 255);
        out[written++] = static_cast<unsigned char>(y * 255);
        out[written++] = static_cast<unsigned char>(k * 255);
    }
    return written;
}

std::size_t rgbToGray(unsigned char* data, std::size_t count)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i + 2 < count; i += 3)
        data[written++] =
            static_cast<unsigned char>((data[i] / 255.0 + data[i + 1] / 255.0 + data[i + 2] / 255.0) / 3.0 * 255);
    return written;
}

}  // namespace PDF
