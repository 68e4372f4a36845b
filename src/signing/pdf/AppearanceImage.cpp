/*
 * Turns the surface's pixels into a compressed PDF image. The document's output intent decides
 * both the colour space and the channel count, and the pixels are fetched with that count before
 * the image is built.
 */
#include "signing/pdf/AppearanceImage.h"

#include <podofo/podofo.h>

#include <memory>
#include <vector>

#include "signing/pdf/Surface.h"
#include "signing/pdf/VisualRep.h"

using namespace PoDoFo;

namespace PDF {

EPdfColorSpace colorSpaceFromOutputIntents(PdfMemDocument* document, int& channels)
{
    try {
        const PdfObject* catalog = document->GetCatalog();
        const PdfObject* intents = catalog ? catalog->GetIndirectKey(PdfName("OutputIntents")) : nullptr;
        if (intents == nullptr || !intents->IsArray() || intents->GetArray().empty())
            return ePdfColorSpace_DeviceRGB;
        // Only the first intent counts. Array elements are not resolved by PoDoFo as keys are by
        // GetIndirectKey, so a reference is looked up here.
        const PdfObject* intent = &intents->GetArray()[0];
        if (intent->IsReference())
            intent = document->GetObjects().GetObject(intent->GetReference());
        const PdfObject* profile = intent ? intent->GetIndirectKey(PdfName("DestOutputProfile")) : nullptr;
        if (profile == nullptr)
            return ePdfColorSpace_DeviceRGB;
        channels = int(profile->GetIndirectKeyAsLong(PdfName("N"), 0));
        if (channels == 1)
            return ePdfColorSpace_DeviceGray;
        if (channels == 4)
            return ePdfColorSpace_DeviceCMYK;
        return ePdfColorSpace_DeviceRGB;
    } catch (const PdfError&) {
        return ePdfColorSpace_DeviceRGB;
    }
}

PdfImage* makeSurfaceImage(VisualRep& visualRep, PdfMemDocument* document)
{
    Surface* surface = visualRep.surface();
    if (surface == nullptr)
        return nullptr;
    // Stays 3 when no output profile is found, since the lookup then returns RGB without writing
    // to it.
    int channels = 3;
    const EPdfColorSpace colorSpace = colorSpaceFromOutputIntents(document, channels);
    std::vector<unsigned char> pixels;
    if (!surface->GetPixels(channels, pixels))
        return nullptr;
    // Held by a unique_ptr until the end, so a PdfError thrown while the data is set does not leak
    // it.
    auto image = std::make_unique<PdfImage>(document);
    // The stream reads straight from pixels, which must live until SetImageData has consumed it.
    PdfMemoryInputStream stream(reinterpret_cast<const char*>(pixels.data()), pdf_long(pixels.size()));
    TVecFilters filters;
    filters.push_back(ePdfFilter_FlateDecode);
    image->SetImageData(unsigned(surface->pixelWidth), unsigned(surface->pixelHeight), 8, &stream, filters);
    image->SetImageColorSpace(colorSpace);
    return image.release();
}

}  // namespace PDF
