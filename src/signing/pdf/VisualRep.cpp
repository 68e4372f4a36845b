/*
 * Keeps a signature's page number and its surface, and passes drawing calls on to that surface.
 * Create comes first; calling it again discards the earlier surface with its image and font.
 */
#include "signing/pdf/VisualRep.h"

#include "base/LogFormat.h"
#include "signing/pdf/Drawing.h"
#include "signing/pdf/Surface.h"

namespace PDF {

VisualRep::VisualRep() = default;

VisualRep::~VisualRep() = default;

void VisualRep::Create(int page, int x, int y, int width, int height, unsigned char red, unsigned char green,
                       unsigned char blue, Crypto::Certificate* certificate)
{
    // Cleared before the drawing functions are fetched, so a failure leaves no surface from an
    // earlier call.
    surface_.reset();
    drawingFailure_.clear();
    page_ = page;
    const DrawingFunctions* functions = drawing(drawingFailure_);
    if (!functions) {
        logDebugFormat("Visible signature cannot be drawn: %s", drawingFailure_.c_str());
        return;
    }
    surface_.reset(functions->makeSurface(x, y, width, height, red, green, blue));
    // Only the pointer is kept: the certificate must outlive the text drawing that reads it.
    surface_->certificate = certificate;
}

bool VisualRep::LoadImage(const std::string& base64Jpeg)
{
    return surface_ && surface_->LoadImage(base64Jpeg);
}

bool VisualRep::DrawImage(int x, int y, int scaleX, int scaleY)
{
    if (!surface_)
        return false;
    surface_->SetPosition(x, y);
    surface_->DrawImage(scaleX, scaleY);
    // True says that a surface exists, not that an image was drawn.
    return true;
}

bool VisualRep::SetFont(const std::string& face, int size, int styleFlags)
{
    return surface_ && surface_->SetFont(face, size, styleFlags);
}

bool VisualRep::DrawText(int x, int y, const std::u16string& text, bool issuerOrder, bool compactSerial)
{
    if (!surface_)
        return false;
    surface_->SetPosition(x, y);
    surface_->DrawText(text, issuerOrder, compactSerial);
    return true;
}

int VisualRep::PageIndex(int pageCount) const
{
    // With 5 pages, -1 gives 4 and -6 gives -1, so callers must check the range.
    if (page_ < 0)
        return pageCount + page_;
    return page_ > 0 ? page_ - 1 : 0;
}

}  // namespace PDF
