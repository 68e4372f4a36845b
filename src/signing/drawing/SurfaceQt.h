#pragma once

#include <QFont>
#include <QImage>

#include "signing/pdf/Surface.h"

namespace PDF {

// The drawing surface on a Qt raster image (RGB, 8 bits per sample) painted with QPainter: no
// display is needed and any thread may draw. Font faces are matched by the system's font
// configuration (Arial, Times New Roman and Courier New come as their metric-compatible
// Liberation faces). A surface larger than a bound gets no bitmap (and a pixel size of 0).
class SurfaceQt : public Surface {
public:
    // Position and size in tenths of a millimetre, background colour.
    SurfaceQt(double x, double y, double width, double height, unsigned char red, unsigned char green,
              unsigned char blue);

    bool SetFont(const std::string& face, int size, int styleFlags) override;
    void DrawImage(int scaleX, int scaleY) override;
    bool ReadPixels(unsigned char* buffer, std::size_t length) override;

    bool hasBitmap() const { return !bitmap.isNull(); }
    // The bitmap as it stands.
    const QImage& image() const { return bitmap; }

    // Largest bitmap drawn: per side and in pixels (an A4 page is 2382 × 3368 pixels).
    static constexpr int longestSide = 16384;
    static constexpr long long mostPixels = 16LL * 1024 * 1024;

protected:
    bool loadPicture(const std::vector<unsigned char>& jpeg) override;
    bool drawsText() const override;
    void drawPlainText(const std::u16string& text) override;

private:
    QImage bitmap;
    QImage picture;  // the loaded image; at most one
    QFont font;
};

}  // namespace PDF
