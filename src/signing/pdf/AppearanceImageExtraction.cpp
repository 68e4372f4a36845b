#include "signing/pdf/AppearanceImageExtraction.h"

#include <lodepng.h>
#include <podofo/podofo.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/LogFormat.h"
#include "signing/Base64.h"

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

}  // namespace

AppearanceImageExtraction::AppearanceImageExtraction(PdfVecObjects& objects) : objects(objects) {}

std::vector<AppearanceImageExtraction::Drawn> AppearanceImageExtraction::readDrawn(const PdfObject* form)
{
    // The form's drawing only names the images it shows: what inflates past the bound is not
    // read (the names after it are not found).
    BoundedOutput decoded(longestFormContent, 0);
    try {
        form->GetStream()->GetFilteredCopy(&decoded);
    } catch (const PdfError&) {
        if (!decoded.full)
            throw;
        logDebugFormat("Appearance form content longer than %zu bytes, read that far", longestFormContent);
    }
    const std::string_view content(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());

    std::vector<Drawn> entries;
    const PdfObject* resources = form->GetIndirectKey(PdfName("Resources"));
    if (resources == nullptr || !resources->IsDictionary())
        return entries;
    const PdfObject* xobjects = resources->GetIndirectKey(PdfName("XObject"));
    if (xobjects == nullptr || !xobjects->IsDictionary())
        return entries;
    for (const auto& [name, value] : xobjects->GetDictionary().GetKeys()) {
        if (value == nullptr) {
            // An entry without a value ends the search.
            entries.push_back({Drawn::Missing, PdfReference()});
            break;
        }
        if (content.find(name.GetName()) == std::string_view::npos)
            continue;
        if (value->IsReference())
            entries.push_back({Drawn::Reference, value->GetReference()});
        else
            entries.push_back({Drawn::NotReference, PdfReference()});
    }
    return entries;
}

const std::vector<AppearanceImageExtraction::Drawn>& AppearanceImageExtraction::drawnBy(const PdfObject* form)
{
    const auto known = drawn.find(form->Reference());
    if (known != drawn.end())
        return known->second;
    return drawn.emplace(form->Reference(), readDrawn(form)).first->second;
}

const PdfObject* AppearanceImageExtraction::findImage(const PdfObject* xobject, Search& search, int depth)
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
    if (subtype->GetName() != PdfName("Form"))
        return nullptr;
    if (depth >= deepestForm) {
        search.cut = true;
        return nullptr;
    }
    search.deepest = std::max(search.deepest, depth);
    // Appearances and resources name forms by reference: each has its number. One without (not
    // met in a document) is searched where it stands, nothing of it kept.
    const bool numbered = xobject->Reference().IsIndirect();
    if (numbered) {
        // What another appearance found below this form holds here too, unless this search
        // would be cut off before it got as deep.
        const auto known = found.find(xobject->Reference());
        if (known != found.end() && depth + known->second.height < deepestForm) {
            search.deepest = std::max(search.deepest, depth + known->second.height);
            return known->second.image;
        }
        // A form that draws itself, directly or through others, is searched once.
        if (!search.entered.insert(xobject->Reference()).second) {
            search.cut = true;
            return nullptr;
        }
    }
    if (!xobject->HasStream())
        return nullptr;

    const std::vector<Drawn> unnumbered = numbered ? std::vector<Drawn>() : readDrawn(xobject);
    const std::vector<Drawn>& entries = numbered ? drawnBy(xobject) : unnumbered;
    // Searches below this form start afresh: a cut further up does not concern them.
    const bool cutBefore = std::exchange(search.cut, false);
    const int deepestBefore = std::exchange(search.deepest, depth);
    const PdfObject* image = nullptr;
    for (const Drawn& entry : entries) {
        if (entry.kind == Drawn::Missing)
            break;
        if (entry.kind == Drawn::NotReference)
            PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDataType, "an appearance form names an XObject directly");
        image = findImage(objects.GetObject(entry.reference), search, depth + 1);
        if (image != nullptr)
            break;
    }
    if (numbered && !search.cut)
        found[xobject->Reference()] = Found{image, search.deepest - depth};
    search.cut = search.cut || cutBefore;
    search.deepest = std::max(search.deepest, deepestBefore);
    return image;
}

const PdfObject* AppearanceImageExtraction::findImageXObject(const PdfObject* xobject)
{
    Search search;
    return findImage(xobject, search, 0);
}

std::string AppearanceImageExtraction::imageText(const PdfObject* image)
{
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
        return {};
    }
    if (bits != 8 || width <= 0 || height <= 0 || width > longestSide || height > longestSide ||
        std::uint64_t(width) * std::uint64_t(height) > mostPixels) {
        logDebugFormat("PoDoFo error : unsupported image of %lld x %lld pixels with %lld bits per sample",
                       static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(bits));
        return {};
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
        return {};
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
        return {};

    // One line, closed by the line feed of the encoder's final step.
    std::string text;
    base64Encode(png, text, false);
    return text + "\n";
}

std::shared_ptr<const std::string> AppearanceImageExtraction::extractSignatureImage(const PdfObject* widget)
{
    static const auto none = std::make_shared<const std::string>();
    const PdfObject* appearances = widget->GetIndirectKey(PdfName("AP"));
    if (appearances == nullptr || !appearances->IsDictionary())
        return none;
    const PdfObject* normal = appearances->GetDictionary().GetKey(PdfName("N"));
    if (normal == nullptr)
        return none;
    const PdfObject* xobject = objects.GetObject(normal->GetReference());
    if (xobject == nullptr)
        return none;
    const PdfObject* image = findImageXObject(xobject);
    if (image == nullptr || !image->HasStream())
        return none;
    // Images are objects of their own; one without a number (an inline appearance) is
    // converted each time.
    if (!image->Reference().IsIndirect())
        return std::make_shared<const std::string>(imageText(image));
    auto& text = images[image->Reference()];
    if (!text)
        text = std::make_shared<const std::string>(imageText(image));
    return text;
}

}  // namespace PDF
