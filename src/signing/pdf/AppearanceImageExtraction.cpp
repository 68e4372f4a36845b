#include "signing/pdf/AppearanceImageExtraction.h"

#include <lodepng.h>
#include <podofo/podofo.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/LogFormat.h"
#include "signing/Base64.h"
#include "signing/pdf/PdfSignature.h"

using namespace PoDoFo;

namespace PDF {

namespace {

// Forms within forms deeper than this are not searched.
constexpr int deepestForm = 16;
// Largest appearance image converted, in pixels and per side.
constexpr std::uint64_t mostPixels = std::uint64_t(1) << 24;
constexpr std::int64_t longestSide = 16384;
// Longest drawing of an appearance form searched for image names.
constexpr std::size_t longestFormContent = std::size_t(1) << 24;

// Collects the decoded bytes of a stream up to a limit; decoding stops there, so a stream
// that inflates far beyond its image size costs no more than the image.
class BoundedOutput : public PdfOutputStream {
public:
    explicit BoundedOutput(std::size_t limit, std::size_t expected) : limit(limit) { bytes.reserve(expected); }
    explicit BoundedOutput(std::size_t limit) : BoundedOutput(limit, limit) {}

    pdf_long Write(const char* buffer, pdf_long length) override
    {
        const std::size_t room = limit - bytes.size();
        const std::size_t take = std::min(room, std::size_t(length));
        bytes.insert(bytes.end(), buffer, buffer + take);
        if (bytes.size() == limit) {
            full = true;
            PODOFO_RAISE_ERROR_INFO(ePdfError_ValueOutOfRange, "image data complete");
        }
        return length;
    }
    void Close() override {}

    std::vector<unsigned char> bytes;
    bool full = false;

private:
    std::size_t limit;
};

const PdfObject* findImage(const PdfObject* xobject, PdfVecObjects& objects, std::set<PdfReference>& visited, int depth)
{
    if (xobject == nullptr || !xobject->IsDictionary())
        return nullptr;
    const PdfObject* type = xobject->GetIndirectKey(PdfName::KeyType);
    const PdfObject* subtype = xobject->GetIndirectKey(PdfName::KeySubtype);
    if (type == nullptr || !type->IsName() || type->GetName() != PdfName("XObject") || subtype == nullptr ||
        !subtype->IsName())
        return nullptr;
    if (subtype->GetName() == PdfName("Image"))
        return xobject;
    if (subtype->GetName() != PdfName("Form") || depth >= deepestForm)
        return nullptr;
    // A form that draws itself, directly or through others, is searched once.
    if (xobject->Reference().IsIndirect() && !visited.insert(xobject->Reference()).second)
        return nullptr;
    if (!xobject->HasStream())
        return nullptr;

    // The form's drawing only names the images it shows: what inflates past the bound is not
    // read (the names after it are not found).
    BoundedOutput decoded(longestFormContent, 0);
    try {
        xobject->GetStream()->GetFilteredCopy(&decoded);
    } catch (const PdfError&) {
        if (!decoded.full)
            throw;
        logDebugFormat("Appearance form content longer than %zu bytes, read that far", longestFormContent);
    }
    const std::string content(decoded.bytes.begin(), decoded.bytes.end());

    const PdfObject* resources = xobject->GetIndirectKey(PdfName("Resources"));
    if (resources == nullptr || !resources->IsDictionary())
        return nullptr;
    const PdfObject* xobjects = resources->GetIndirectKey(PdfName("XObject"));
    if (xobjects == nullptr || !xobjects->IsDictionary())
        return nullptr;
    for (const auto& [name, value] : xobjects->GetDictionary().GetKeys()) {
        if (value == nullptr)
            return nullptr;
        if (content.find(name.GetName()) == std::string::npos)
            continue;
        const PdfObject* found = findImage(objects.GetObject(value->GetReference()), objects, visited, depth + 1);
        if (found != nullptr)
            return found;
    }
    return nullptr;
}

}  // namespace

const PdfObject* findImageXObject(const PdfObject* xobject, PdfVecObjects& objects)
{
    std::set<PdfReference> visited;
    return findImage(xobject, objects, visited, 0);
}

void extractSignatureImage(const PdfObject* widget, PdfVecObjects& objects, Signature& signature)
{
    const PdfObject* appearances = widget->GetIndirectKey(PdfName("AP"));
    if (appearances == nullptr || !appearances->IsDictionary())
        return;
    const PdfObject* normal = appearances->GetDictionary().GetKey(PdfName("N"));
    if (normal == nullptr)
        return;
    const PdfObject* xobject = objects.GetObject(normal->GetReference());
    if (xobject == nullptr)
        return;
    const PdfObject* image = findImageXObject(xobject, objects);
    if (image == nullptr || !image->HasStream())
        return;

    const std::int64_t width = image->GetIndirectKeyAsLong(PdfName("Width"), 0);
    const std::int64_t height = image->GetIndirectKeyAsLong(PdfName("Height"), 0);
    const std::int64_t bits = image->GetIndirectKeyAsLong(PdfName("BitsPerComponent"), 0);
    const std::string colorSpace = image->GetIndirectKeyAsName(PdfName("ColorSpace")).GetName();
    int samples = 0;
    if (colorSpace == "DeviceRGB") {
        samples = 3;
    } else if (colorSpace == "DeviceGray") {
        samples = 1;
    } else {
        logDebugFormat("PoDoFo error : unknown image format : %s", colorSpace.c_str());
        return;
    }
    if (bits != 8 || width <= 0 || height <= 0 || width > longestSide || height > longestSide ||
        std::uint64_t(width) * std::uint64_t(height) > mostPixels) {
        logDebugFormat("PoDoFo error : unsupported image of %lld x %lld pixels with %lld bits per sample",
                       static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(bits));
        return;
    }

    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    BoundedOutput decoded(pixels * std::size_t(samples));
    try {
        image->GetStream()->GetFilteredCopy(&decoded);
    } catch (const PdfError&) {
        if (!decoded.full)
            throw;
    }
    if (decoded.bytes.size() < pixels * std::size_t(samples)) {
        logDebugFormat("PoDoFo error : image data shorter than %lld x %lld pixels", static_cast<long long>(width),
                       static_cast<long long>(height));
        return;
    }

    std::vector<unsigned char> rgba(pixels * 4);
    const unsigned char* in = decoded.bytes.data();
    for (std::size_t i = 0; i < pixels; ++i, in += samples) {
        rgba[i * 4 + 0] = in[0];
        rgba[i * 4 + 1] = samples == 3 ? in[1] : in[0];
        rgba[i * 4 + 2] = samples == 3 ? in[2] : in[0];
        rgba[i * 4 + 3] = 255;
    }
    std::vector<unsigned char> png;
    if (lodepng::encode(png, rgba, unsigned(width), unsigned(height), LCT_RGBA, 8) != 0)
        return;

    // One line, closed by the line feed of the encoder's final step.
    std::string text;
    base64Encode(png, text, false);
    signature.setImage(text + "\n");
}

}  // namespace PDF
