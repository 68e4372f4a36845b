#pragma once

#include <podofo/base/PdfReference.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace PoDoFo {
class PdfObject;
class PdfVecObjects;
}  // namespace PoDoFo

namespace PDF {

// The pictures of the signatures' appearances of one document, as verification returns them.
// What widgets share is worked out once per document: a form's drawing is inflated once
// however many appearances draw it, and an image is converted once however many widgets show
// it (they get the same text).
class AppearanceImageExtraction {
public:
    explicit AppearanceImageExtraction(PoDoFo::PdfVecObjects& objects);

    AppearanceImageExtraction(const AppearanceImageExtraction&) = delete;
    AppearanceImageExtraction& operator=(const AppearanceImageExtraction&) = delete;

    // The Base64 PNG of the first image of the widget's normal appearance, one line closed by
    // a line feed; empty when there is none. Images with 8 bits per sample in DeviceRGB or
    // DeviceGray are converted; any other image, and images larger than a bound, give none. A
    // widget whose /AP /N is not a reference throws a PoDoFo error.
    std::shared_ptr<const std::string> extractSignatureImage(const PoDoFo::PdfObject* widget);

    // The first image XObject reachable from an appearance XObject through the form XObjects
    // its content uses, or null. A form that draws itself, directly or through others, and
    // forms nested deeper than a bound, are not searched again.
    const PoDoFo::PdfObject* findImageXObject(const PoDoFo::PdfObject* xobject);

private:
    // One entry of a form's /Resources /XObject whose name its drawing uses, in key order.
    struct Drawn {
        enum Kind { Reference, NotReference, Missing } kind;
        PoDoFo::PdfReference reference;
    };
    // What the search found below a form when nothing cut it short: the image (or null) and
    // how many forms deep below it the search went.
    struct Found {
        const PoDoFo::PdfObject* image;
        int height;
    };
    // A search of one appearance: the forms it has entered, and whether a cut (a form already
    // entered, the depth bound) may have changed what was found.
    struct Search {
        std::set<PoDoFo::PdfReference> entered;
        bool cut = false;
        int deepest = 0;
    };

    const PoDoFo::PdfObject* findImage(const PoDoFo::PdfObject* xobject, Search& search, int depth);
    // The entries a form's drawing uses, read once per document (drawnBy) or each time.
    static std::vector<Drawn> readDrawn(const PoDoFo::PdfObject* form);
    const std::vector<Drawn>& drawnBy(const PoDoFo::PdfObject* form);
    std::string imageText(const PoDoFo::PdfObject* image);

    PoDoFo::PdfVecObjects& objects;
    std::map<PoDoFo::PdfReference, std::vector<Drawn>> drawn;
    std::map<PoDoFo::PdfReference, Found> found;
    std::map<PoDoFo::PdfReference, std::shared_ptr<const std::string>> images;
};

}  // namespace PDF
