#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Crypto {
class Certificate;
}

namespace PDF {

// The raster on which the visible part of a PDF signature is drawn: a bitmap of the widget's
// size (4 pixels per point, 288 dots per inch) filled with a background colour, on which JPEG
// images and texts with certificate placeholders are drawn, and whose pixels are read back in
// RGB, grey or CMYK for the appearance stream. Positions and sizes given to it are tenths of a
// millimetre. A surface without a bitmap draws nothing; its boolean operations answer false.
class Surface {
public:
    virtual ~Surface() = default;

    // Takes a Base64 JPEG (3 components) as the image to draw; false when it is no such JPEG
    // (the surface then holds no image).
    bool LoadImage(const std::string& base64Jpeg);
    // face: a font family name; size in tenths of a millimetre; styleFlags: 1 bold, 2 italic,
    // 4 underline.
    virtual bool SetFont(const std::string& face, int size, int styleFlags) = 0;
    // Draws the text, placeholders filled in (AppearanceText.h), black on the background, with
    // the drawing position as its top-left corner.
    void DrawText(const std::u16string& text, bool issuerOrder, bool compactSerial);
    // Draws the held image at the drawing position, scaled in percent.
    virtual void DrawImage(int scaleX, int scaleY) = 0;
    // The bitmap as RGB rows from top to bottom into buffer; false without a bitmap or when
    // length is less than pixelWidth × pixelHeight × 3.
    virtual bool ReadPixels(unsigned char* buffer, std::size_t length) = 0;

    // Moves the drawing position to (x, y) tenths of a millimetre from the top-left corner.
    void SetPosition(int x, int y);
    // The bitmap as 8-bit samples, rows from top to bottom: 4 channels CMYK, 1 grey, any other
    // number RGB.
    bool GetPixels(int channels, std::vector<unsigned char>& pixels);

    float x = 0, y = 0, width = 0, height = 0;  // points; (x, y) the top-left corner on the page
    int pixelWidth = 0;                         // even
    int pixelHeight = 0;
    unsigned char red = 255, green = 255, blue = 255;
    int cursorX = 0, cursorY = 0;                // pixels from the bitmap's top-left corner
    Crypto::Certificate* certificate = nullptr;  // not owned; for the text placeholders

protected:
    // Position, size and pixel size from tenths of a millimetre. Inline, as the drawing code
    // that calls it may live in a module of its own.
    void setGeometry(double xTenths, double yTenths, double widthTenths, double heightTenths);

    // The decoded JPEG as the image to draw; empty: none. False when no image is held after it.
    virtual bool loadPicture(const std::vector<unsigned char>& jpeg) = 0;
    // True when text can be drawn (a bitmap and fonts).
    virtual bool drawsText() const = 0;
    // Draws text as it stands at the drawing position.
    virtual void drawPlainText(const std::u16string& text) = 0;
};

// Points per tenth of a millimetre, and pixels per tenth of a millimetre (4 per point).
constexpr float pointsPerTenth = 0.28346458f;
constexpr float pixelsPerTenth = 1.1338583f;

inline void Surface::setGeometry(double xTenths, double yTenths, double widthTenths, double heightTenths)
{
    x = float(xTenths) * pointsPerTenth;
    y = float(yTenths) * pointsPerTenth;
    width = float(widthTenths) * pointsPerTenth;
    height = float(heightTenths) * pointsPerTenth;
    const double w = std::floor(double(width) * 4.0);
    const double h = std::floor(double(height) * 4.0);
    // Each 24-bit row a whole number of 16-bit words.
    pixelWidth = w > 0 && w < 1.0e9 ? int(w) + (int(w) % 2) : 0;
    pixelHeight = h > 0 && h < 1.0e9 ? int(h) : 0;
}

// RGB samples (count bytes, three per pixel) as CMYK, four bytes per pixel, into out; returns
// the bytes written. A black pixel is 0, 0, 0, 255.
std::size_t rgbToCmyk(const unsigned char* rgb, std::size_t count, unsigned char* out);
// RGB samples as one grey byte per pixel (the mean of the three), in place; returns the count.
std::size_t rgbToGray(unsigned char* data, std::size_t count);

}  // namespace PDF
