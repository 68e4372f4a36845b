#pragma once

#include <memory>
#include <string>

namespace Crypto {
class Certificate;
}

namespace PDF {

class Surface;

// The visible part of a PDF signature: the page it goes on and the surface it is drawn on.
// Without a surface the signature is invisible and every drawing call answers false.
class VisualRep {
public:
    VisualRep();
    virtual ~VisualRep();

    // A new surface at (x, y) of width × height tenths of a millimetre, filled with the colour,
    // drawing placeholders from certificate (may be null); page counts from 1, 0 is the first
    // page, negative numbers count from the end.
    void Create(int page, int x, int y, int width, int height, unsigned char red, unsigned char green,
                unsigned char blue, Crypto::Certificate* certificate);
    bool LoadImage(const std::string& base64Jpeg);
    bool DrawImage(int x, int y, int scaleX, int scaleY);
    bool SetFont(const std::string& face, int size, int styleFlags);
    bool DrawText(int x, int y, const std::u16string& text, bool issuerOrder, bool compactSerial);
    // The 0-based index of the page for a document of pageCount pages; may lie outside it.
    int PageIndex(int pageCount) const;

    Surface* surface() const { return surface_.get(); }
    int page() const { return page_; }
    // Why the last Create made no surface although one was asked for: the drawing functions
    // (Drawing.h) could not be had. Empty otherwise.
    const std::string& drawingFailure() const { return drawingFailure_; }

private:
    std::unique_ptr<Surface> surface_;
    int page_ = 0;
    std::string drawingFailure_;
};

}  // namespace PDF
