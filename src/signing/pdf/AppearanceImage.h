#pragma once

#include <podofo/base/PdfDefines.h>

namespace PoDoFo {
class PdfMemDocument;
class PdfImage;
}  // namespace PoDoFo

// The image of a visible signature's appearance: the surface's pixels in the colour space that
// the document's output intent asks for.
namespace PDF {

class VisualRep;

// DeviceGray for an output-intent profile with /N 1, DeviceCMYK for /N 4, DeviceRGB otherwise
// (also without output intents and on any error); channels receives /N (0 when absent).
PoDoFo::EPdfColorSpace colorSpaceFromOutputIntents(PoDoFo::PdfMemDocument* document, int& channels);

// A new image in the document (owned by the caller) holding the surface's pixels, 8 bits per
// sample, FlateDecode-compressed; null when the pixels cannot be read.
PoDoFo::PdfImage* makeSurfaceImage(VisualRep& visualRep, PoDoFo::PdfMemDocument* document);

}  // namespace PDF
