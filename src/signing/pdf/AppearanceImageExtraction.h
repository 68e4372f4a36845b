#pragma once

#include <set>

namespace PoDoFo {
class PdfObject;
class PdfVecObjects;
}  // namespace PoDoFo

// The picture of a signature's appearance, as verification returns it.
namespace PDF {

class Signature;

// Stores the Base64 PNG of the first image of the widget's normal appearance in the
// signature. Images with 8 bits per sample in DeviceRGB or DeviceGray are converted; any other
// image, and images larger than a bound, leave the signature without one. A widget whose
// /AP /N is not a reference throws a PoDoFo error.
void extractSignatureImage(const PoDoFo::PdfObject* widget, PoDoFo::PdfVecObjects& objects, Signature& signature);

// The first image XObject reachable from an appearance XObject through the form XObjects its
// content uses, or null. Forms already visited, and forms nested deeper than a bound, are not
// searched again.
const PoDoFo::PdfObject* findImageXObject(const PoDoFo::PdfObject* xobject, PoDoFo::PdfVecObjects& objects);

}  // namespace PDF
