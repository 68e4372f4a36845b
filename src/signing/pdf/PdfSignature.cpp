/*
 * Reads a PDF signature dictionary and checks its CMS over the bytes the dictionary names, and
 * prepares the form, field and appearance of a new signature. For checking, Load fills the range,
 * the decoded contents and the CMS state; VerifyBuffer or VerifyFile then test the range, compare
 * the gap between its two parts with the contents, feed both parts to the CMS and ask it for the
 * result. For signing, PrepareAcroForm and SetRect come before CreateField, which uses the form
 * and rectangle they store, and BuildAppearance takes its size from the same rectangle.
 */
#include "signing/pdf/PdfSignature.h"

#include <botan/ber_dec.h>
#include <botan/der_enc.h>
#include <openssl/cms.h>
#include <podofo/podofo.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/LogFormat.h"
#include "base/TextConversions.h"
#include "crypto/CMSignatureBotan.h"
#include "crypto/CryptoException.h"
#include "signing/FileSystem.h"
#include "signing/pdf/AppearanceImage.h"
#include "signing/pdf/Surface.h"
#include "signing/pdf/VisualRep.h"

using namespace PoDoFo;

namespace PDF {

namespace {

// Bytes fed into the CMS digest per call.
constexpr std::size_t feedBlock = 4096;
// Whitespace a writer may have put between the hexadecimal digits of /Contents.
constexpr std::int64_t gapWhitespaceAllowance = 1024;

// The object a value stands for: a reference is looked up in the owner's objects.
const PdfObject* resolve(const PdfObject* value, const PdfObject* owner)
{
    // Array elements may be references too, and indexing an array does not follow them. A direct
    // value comes back as it is; the result can be null, which the caller tests.
    if (value != nullptr && value->IsReference() && owner != nullptr && owner->GetOwner() != nullptr)
        return owner->GetOwner()->GetObject(value->GetReference());
    return value;
}

bool isStringValue(const PdfObject* value)
{
    // Literal and hexadecimal strings are separate types in PoDoFo; either form is accepted.
    return value != nullptr && (value->IsString() || value->IsHexString());
}

// The UTF-8 text of an optional string entry; a present entry that is not a string throws.
std::string textEntry(const PdfObject* dictionary, const char* key)
{
    const PdfObject* value = dictionary->GetIndirectKey(PdfName(key));
    if (value == nullptr)
        return {};
    return value->GetString().GetStringUtf8();
}

bool isPdfWhitespace(unsigned char c)
{
    // The six characters that PDF counts as white space, NUL among them.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// Up to maxDigits decimal digits at text[pos]; false when there is none.
bool readNumber(const std::string& text, std::size_t& pos, int maxDigits, unsigned& value)
{
    // On failure neither pos nor value is touched, so a caller's default survives. With at most 4
    // digits, "20240131" gives 2024 and moves pos by 4.
    std::size_t end = pos;
    unsigned number = 0;
    while (end < text.size() && end - pos < std::size_t(maxDigits) && text[end] >= '0' && text[end] <= '9')
        number = number * 10 + unsigned(text[end++] - '0');
    if (end == pos)
        return false;
    pos = end;
    value = number;
    return true;
}

// The DER of a Botan object as it was read.
std::vector<uint8_t> encodingOf(const Botan::BER_Object& object)
{
    // Tag, class and content are kept and the length is written anew.
    return Botan::DER_Encoder()
        .add_object(object.type(), object.get_class(), object.bits(), object.length())
        .get_contents_unlocked();
}

// The SignedData with only its first SignerInfo (and that signer's digest algorithm): what a
// reader verifies. Some signers write the same signer twice; the CMS reader takes one.
std::vector<unsigned char> firstSignerOnly(const std::vector<unsigned char>& der)
{
    try {
        Botan::BER_Decoder top(der);
        // A ContentInfo is a type OID followed by the content in an explicit [0] wrapper. The
        // wrapper's bits are the SignedData, so a second decoder is opened on them.
        Botan::BER_Decoder contentInfo = top.start_cons(Botan::SEQUENCE);
        Botan::OID type;
        contentInfo.decode(type);
        const Botan::BER_Object content = contentInfo.get_next_object();
        Botan::BER_Decoder signedData =
            Botan::BER_Decoder(content.bits(), content.length()).start_cons(Botan::SEQUENCE);
        // The fields are kept as whole objects, so that those not replaced can be copied without
        // knowing their structure.
        std::vector<Botan::BER_Object> fields;
        while (signedData.more_items())
            fields.push_back(signedData.get_next_object());
        // Version, digest algorithms, encapsulated content and signer infos are mandatory, which
        // makes at least four fields; certificates and CRLs may stand before the last.
        if (fields.size() < 4 || !fields.back().is_a(Botan::SET, Botan::CONSTRUCTED))
            return der;
        Botan::BER_Decoder signerInfos(fields.back().bits(), fields.back().length());
        const Botan::BER_Object first = signerInfos.get_next_object();
        // With a single signer there is nothing to drop, and the input is returned byte for byte.
        if (!signerInfos.more_items())
            return der;
        // version, sid, digestAlgorithm, ...
        Botan::BER_Decoder signer(first.bits(), first.length());
        signer.get_next_object();
        signer.get_next_object();
        const Botan::BER_Object digestAlgorithm = signer.get_next_object();

        // The rebuilt SignedData must keep the order of the fields. The set of digest algorithms,
        // field 1, is replaced by the first signer's own.
        Botan::DER_Encoder rebuilt;
        rebuilt.start_cons(Botan::SEQUENCE).raw_bytes(encodingOf(fields[0]));
        rebuilt.start_cons(Botan::SET).raw_bytes(encodingOf(digestAlgorithm)).end_cons();
        // Copies what lies between the digest algorithms and the signer infos: of six fields,
        // numbers 2, 3 and 4.
        for (std::size_t i = 2; i + 1 < fields.size(); ++i)
            rebuilt.raw_bytes(encodingOf(fields[i]));
        rebuilt.start_cons(Botan::SET).raw_bytes(encodingOf(first)).end_cons();
        rebuilt.end_cons();
        return Botan::DER_Encoder()
            .start_cons(Botan::SEQUENCE)
            .encode(type)
            .start_explicit(0)
            .raw_bytes(rebuilt.get_contents_unlocked())
            .end_explicit()
            .end_cons()
            .get_contents_unlocked();
    } catch (const Botan::Exception&) {
        // Input that Botan cannot parse goes on unchanged, and the CMS loader decides about it.
        return der;
    }
}

// The SignedData in the form the CMS reader takes: DER with definite lengths (NSS writes BER
// with indefinite ones) and a single SignerInfo. Bytes that are no SignedData come back as
// they are, for the reader to refuse.
std::vector<unsigned char> readableSignedData(const unsigned char* bytes, long length)
{
    std::vector<unsigned char> der(bytes, bytes + length);
    // d2i advances the pointer it is given, so it gets a copy.
    const unsigned char* in = bytes;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &in, length);
    if (cms == nullptr)
        return der;
    unsigned char* out = nullptr;
    // With a null out pointer, i2d allocates the buffer, which is freed below. When encoding
    // fails, der still holds the original bytes.
    const int size = i2d_CMS_ContentInfo(cms, &out);
    if (size > 0)
        der.assign(out, out + size);
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    return firstSignerOnly(der);
}

}  // namespace

// The platform is borrowed and passed to each CMS object that LoadCMS creates.
Signature::Signature(Crypto::Platform* platform) : platform_(platform) {}

// Defined here because the header only declares the types held by the unique pointers, and
// deleting them needs the full definitions.
Signature::~Signature() = default;

// Resets what Load reads, so that one object can load several dictionaries in turn. The revision
// is reset too, so setRevision has to follow Load. The form, rectangle and appearance used for
// signing are kept.
void Signature::clear()
{
    revision_ = -1;
    filter_.clear();
    subFilter_.clear();
    signerName_.clear();
    location_.clear();
    reason_.clear();
    contactInfo_.clear();
    signingTime_ = -1;
    byteRange_ = {};
    hasByteRange_ = false;
    cms_.reset();
    cmsState_ = CmsMissing;
    contents_.clear();
}

bool Signature::Load(const PdfObject* dictionary)
{
    clear();
    // A bad /Contents only turns the result to false; reading goes on, so that the filters, texts
    // and date are still available for such a signature.
    bool result = true;
    if (dictionary == nullptr || !dictionary->IsDictionary()) {
        logDebugFormat("Signature::Load : object not a dictionary!");
        return false;
    }
    const PdfObject* type = dictionary->GetIndirectKey(PdfName::KeyType);
    if (type == nullptr || !type->IsName() || type->GetName() != PdfName("Sig")) {
        logDebugFormat("Signature::Load : object type not Sig!");
        return false;
    }

    // A range that is missing, short or not made of numbers leaves the signature unusable;
    // the verifier then reports it invalid.
    const PdfObject* range = dictionary->GetIndirectKey(PdfName("ByteRange"));
    // Entries after the fourth are ignored.
    if (range != nullptr && range->IsArray() && range->GetArray().size() >= 4) {
        hasByteRange_ = true;
        for (std::size_t i = 0; i < 4; ++i) {
            const PdfObject* element = resolve(&range->GetArray()[i], dictionary);
            if (element != nullptr && element->IsNumber()) {
                byteRange_[i] = element->GetNumber();
            } else if (element != nullptr && element->IsReal() && std::isfinite(element->GetReal()) &&
                       std::fabs(element->GetReal()) < 9.0e18) {
                // A real number is rounded down, 840.7 to 840. The bound tested above stays below
                // the largest 64-bit integer, about 9.22e18, so the conversion is defined.
                byteRange_[i] = static_cast<std::int64_t>(std::floor(element->GetReal()));
            } else {
                // One unusable element discards all four, so no half-read range is left;
                // checkRange then sees zeros and answers NoByteRange.
                hasByteRange_ = false;
                byteRange_ = {};
                break;
            }
        }
    }
    // A hand-made range may hold numbers whose sum does not fit: the log says so instead of
    // overflowing.
    long long total = 0;
    const bool totalFits =
        !__builtin_add_overflow(static_cast<long long>(byteRange_[2]), static_cast<long long>(byteRange_[3]), &total);
    logDebugFormat("Loaded ranges %lld-%lld  %lld-%lld   total %s", static_cast<long long>(byteRange_[0]),
                   static_cast<long long>(byteRange_[1]), static_cast<long long>(byteRange_[2]),
                   static_cast<long long>(byteRange_[3]), totalFits ? std::to_string(total).c_str() : "too large");

    const PdfObject* contents = dictionary->GetIndirectKey(PdfName::KeyContents);
    if (isStringValue(contents)) {
        try {
            if (!LoadCMS(contents->GetString())) {
                logDebugFormat("Signature::Load : error loading CM signature!");
                result = false;
            }
        } catch (const Crypto::Exception& e) {
            logDebugFormat("Crypto Exception %d - %s", e.code, e.text.c_str());
            // LoadCMS passes crypto errors on before it sets a state, so the state is set here.
            cmsState_ = CmsUndecodable;
            result = false;
        }
    } else {
        // The state remains CmsMissing, as clear() left it.
        logDebugFormat("Signature::Load : error loading CM signature!");
        result = false;
    }

    const PdfObject* filter = dictionary->GetIndirectKey(PdfName::KeyFilter);
    if (filter != nullptr && filter->IsName())
        filter_ = filter->GetName().GetName();
    const PdfObject* subFilter = dictionary->GetIndirectKey(PdfName("SubFilter"));
    if (subFilter != nullptr && subFilter->IsName())
        subFilter_ = subFilter->GetName().GetName();

    // A text entry of the wrong type throws from here. By then the range, CMS and filters are set,
    // while the signing time is still -1.
    signerName_ = textEntry(dictionary, "Name");
    location_ = textEntry(dictionary, "Location");
    contactInfo_ = textEntry(dictionary, "ContactInfo");
    reason_ = textEntry(dictionary, "Reason");

    signingTime_ = -1;
    const PdfObject* date = dictionary->GetIndirectKey(PdfName("M"));
    // A date that is absent or not a string leaves -1 and, unlike the texts, does not throw.
    if (isStringValue(date))
        signingTime_ = parsePdfDate(date->GetString().GetStringUtf8());
    return result;
}

bool Signature::LoadCMS(const PdfString& contents)
{
    cms_.reset(new Crypto::CMSignatureBotan(platform_, 1, false));
    const auto* bytes = reinterpret_cast<const unsigned char*>(contents.GetString());
    const pdf_long length = contents.GetLength();
    // These are the bytes as they stood in the dictionary, not the re-encoded DER below:
    // gapHoldsContents compares them with the document, and longestGap counts them.
    contents_.assign(bytes, bytes + (length > 0 ? length : 0));
    const std::vector<unsigned char> der = readableSignedData(bytes, length > 0 ? long(length) : 0);
    try {
        // The loader takes an int length, so a larger size is refused before the cast.
        if (der.empty() || der.size() > std::size_t(std::numeric_limits<int>::max()) ||
            !cms_->Load(der.data(), int(der.size()), false)) {
            cmsState_ = CmsUndecodable;
            return false;
        }
    } catch (const Crypto::Exception&) {
        // Caught ahead of the general handler, so that a crypto error reaches Load as undecodable
        // data and is not taken for a missing signer.
        throw;
    } catch (const std::exception&) {
        // The SignedData decoded, but none of its certificates is the signer's.
        cmsState_ = CmsWithoutSigner;
        return false;
    }
    cmsState_ = CmsLoaded;
    return true;
}

std::int64_t Signature::rangeEnd() const
{
    // Looks at the second part alone and does not compare it with a document's length. For 0, 840,
    // 10000, 560 the result is 10560.
    if (!hasByteRange_)
        return -1;
    const std::int64_t offset = byteRange_[2], length = byteRange_[3];
    // With length not negative, the subtraction cannot overflow, whereas adding first could.
    if (offset < 0 || length < 0 || offset > std::numeric_limits<std::int64_t>::max() - length)
        return -1;
    return offset + length;
}

int Signature::checkRange(std::int64_t length) const
{
    // Tested before hasByteRange_, because Load leaves zeros for a missing or unreadable range;
    // the other order would report those as RangeOutside.
    const auto& r = byteRange_;
    if (r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0)
        return NoByteRange;
    if (!hasByteRange_ || r[0] != 0 || r[1] < 0 || r[2] < 0 || r[3] < 0)
        return RangeOutside;
    // Each range lies inside the data; the sums cannot overflow after these tests.
    if (r[1] > length || r[2] > length || r[3] > length - r[2])
        return RangeOutside;
    // The gap between the two ranges is this dictionary's /Contents string, nothing else.
    const std::int64_t gap = r[2] - r[1];
    // Two bytes is the shortest hexadecimal string, "<>". Overlapping parts give a negative gap
    // and fail here as well. For 840 and 10000 the gap is 9160, which fits a /Contents of 4579
    // bytes exactly.
    if (gap < 2 || gap > longestGap())
        return RangeOutside;
    return Valid;
}

std::int64_t Signature::longestGap() const
{
    // Two digits for each byte, the two angle brackets and the allowance: 4579 bytes may span up
    // to 10184. VerifyFile relies on this limit when it allocates the gap.
    return 2 * std::int64_t(contents_.size()) + 2 + gapWhitespaceAllowance;
}

bool Signature::gapHoldsContents(const unsigned char* gap, std::size_t size) const
{
    if (size < 2 || gap[0] != '<' || gap[size - 1] != '>')
        return false;
    // decoded counts the bytes matched so far; high holds the first digit of an unfinished pair,
    // or -1.
    std::size_t decoded = 0;
    int high = -1;
    for (std::size_t i = 1; i + 1 < size; ++i) {
        if (isPdfWhitespace(gap[i]))
            continue;
        const int value = hexDigitValue(char(gap[i]));
        if (value < 0)
            return false;
        if (high < 0) {
            high = value;
            continue;
        }
        // Each finished pair is compared at once, so "<30 82>" matches the bytes 0x30 and 0x82.
        // The size is tested first, since the gap may hold more digits than the contents have
        // bytes.
        if (decoded >= contents_.size() || contents_[decoded] != ((high << 4) | value))
            return false;
        ++decoded;
        high = -1;
    }
    // An odd last digit stands for a byte whose low half is 0.
    if (high >= 0) {
        // "<4>" thus matches the single byte 0x40.
        if (decoded >= contents_.size() || contents_[decoded] != (high << 4))
            return false;
        ++decoded;
    }
    // A string that stops early matched only a prefix of the contents, and fails.
    return decoded == contents_.size();
}

int Signature::VerifyBuffer(const unsigned char* data, std::int64_t length)
{
    // Has to come first: the pointer into data and the gap's size below are valid only for a range
    // that passed.
    const int range = checkRange(length);
    if (range != Valid)
        return range;
    if (!gapHoldsContents(data + byteRange_[1], std::size_t(byteRange_[2] - byteRange_[1])))
        return RangeOutside;
    // A missing signer shares the result code of a range outside the data.
    if (cmsState_ == CmsWithoutSigner)
        return RangeOutside;
    if (cmsState_ != CmsLoaded || !cms_)
        return Invalid;

    const std::int64_t ranges[2][2] = {{byteRange_[0], byteRange_[1]}, {byteRange_[2], byteRange_[3]}};
    for (int part = 0; part < 2; ++part) {
        std::int64_t offset = ranges[part][0];
        std::int64_t left = ranges[part][1];
        // The body runs once even for an empty part, so an empty second part still sends the CMS
        // its final call.
        do {
            // FeedContent takes an int length, so large parts go in steps of 1 MiB: 2.5 MiB are
            // fed as 1, 1 and 0.5.
            const int chunk = int(std::min<std::int64_t>(left, std::int64_t(1) << 20));
            left -= chunk;
            // Only the last piece of the second part is marked final. If the CMS declines a piece,
            // feeding stops and Verify gives the result.
            if (!cms_->FeedContent(data + offset, chunk, part == 1 && left == 0))
                return cms_->Verify();
            offset += chunk;
        } while (left > 0);
    }
    return cms_->Verify();
}

bool Signature::FeedFileRange(std::FILE* file, std::int64_t offset, std::int64_t length, bool last)
{
    if (fseeko(file, off_t(offset), SEEK_SET) != 0)
        return false;
    unsigned char block[feedBlock];
    std::int64_t done = 0;
    while (done < length) {
        // The last block is cut to what remains, so no byte beyond the range reaches the digest.
        const std::size_t want = std::size_t(std::min<std::int64_t>(length - done, std::int64_t(feedBlock)));
        const std::size_t got = std::fread(block, 1, want, file);
        // A short read is continued by the loop; reading nothing means the end of the file or an
        // error.
        if (got == 0)
            return false;
        done += std::int64_t(got);
        cms_->FeedContent(block, int(got), last && done == length);
    }
    return true;
}

int Signature::VerifyFile(const std::string& path)
{
    const auto& r = byteRange_;
    // Repeats the first test of checkRange ahead of opening the file, so a signature without a
    // range is reported as such even when the file cannot be opened.
    if (r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0)
        return NoByteRange;
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr)
        return RangeOutside;
    // Closes the file on each return path below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    if (fseeko(file, 0, SEEK_END) != 0)
        return RangeOutside;
    // Should ftello fail, the length is -1 and checkRange refuses any range.
    const std::int64_t length = ftello(file);
    const int range = checkRange(length);
    if (range != Valid)
        return range;

    // checkRange has limited the difference to between 2 and longestGap(), so the numbers in the
    // document cannot demand a huge buffer.
    std::vector<unsigned char> gap(std::size_t(r[2] - r[1]));
    if (fseeko(file, off_t(r[1]), SEEK_SET) != 0 || std::fread(gap.data(), 1, gap.size(), file) != gap.size() ||
        !gapHoldsContents(gap.data(), gap.size()))
        return RangeOutside;
    if (cmsState_ == CmsWithoutSigner)
        return RangeOutside;
    if (cmsState_ != CmsLoaded || !cms_)
        return Invalid;

    // A range cut short by a failed read leaves the digest incomplete: it cannot verify.
    if (!FeedFileRange(file, r[0], r[1], false) || !FeedFileRange(file, r[2], r[3], true))
        return Invalid;
    return cms_->Verify();
}

bool Signature::PrepareAcroForm(PdfDocument* document)
{
    // The form is stored for CreateField, so this must run first. It belongs to the document.
    acroForm_ = document->GetAcroForm(ePdfCreateObject, ePdfAcroFormDefaultAppearance_BlackText12pt);
    if (acroForm_ == nullptr)
        PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, "acroForm == NULL");
    PdfDictionary& form = acroForm_->GetObject()->GetDictionary();
    const PdfObject* flags = form.GetKey(PdfName("SigFlags"));
    // The type is tested before GetNumber, which throws for other types. Any value but 3 is
    // replaced.
    if (flags == nullptr || !flags->IsNumber() || flags->GetNumber() != 3) {
        form.RemoveKey(PdfName("SigFlags"));
        // Signatures exist; the document may only be appended to.
        form.AddKey(PdfName("SigFlags"), PdfObject(pdf_int64(3)));
    }
    // A viewer asked to regenerate appearances could replace the one drawn for the signature.
    if (acroForm_->GetNeedAppearances())
        acroForm_->SetNeedAppearances(false);
    return true;
}

void Signature::SetRect(PdfPage* page, int x, int y, int width, int height)
{
    // PDF rectangles start at the lower-left corner, so the height is taken off the given top
    // edge.
    double left = x;
    double bottom = double(y) - height;
    // On a page of 595 by 842, x -50 and y -40 with a size of 200 by 80 give left 345 and bottom
    // 722: the box ends 50 from the right and 40 below the top. Without a page, negative values
    // are used as they are.
    if (page != nullptr && (x < 0 || y < 0)) {
        const PdfRect size = page->GetPageSize();
        if (y < 0)
            bottom = size.GetHeight() + y - height;
        if (x < 0)
            left = size.GetWidth() + x - width;
    }
    rect_ = {left, bottom, double(width), double(height)};
}

PdfSignatureField* Signature::CreateField(int pageIndex, PdfDocument* document, bool pades)
{
    if (pageIndex < 0 || pageIndex >= document->GetPageCount())
        PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
    PdfPage* page = document->GetPage(pageIndex);
    if (page == nullptr)
        PODOFO_RAISE_ERROR(ePdfError_PageNotFound);
    // The rectangle is the one SetRect stored; without that call it is empty.
    PdfAnnotation* widget =
        page->CreateAnnotation(ePdfAnnotation_Widget, PdfRect(rect_[0], rect_[1], rect_[2], rect_[3]));
    if (widget == nullptr)
        PODOFO_RAISE_ERROR_INFO(ePdfError_OutOfMemory, "Cannot allocate annotation object");
    widget->SetFlags(ePdfAnnotationFlags_Print);
    // Held by a unique pointer until the return, so an error while the dictionary is changed does
    // not leak the field.
    auto field = std::make_unique<PdfSignatureField>(widget, acroForm_, document, true);
    if (pades) {
        PdfObject* value = field->GetSignatureObject();
        // The new field already has a /SubFilter, which is exchanged for the PAdES one.
        value->GetDictionary().RemoveKey(PdfName("SubFilter"));
        value->GetDictionary().AddKey(PdfName("SubFilter"), PdfName("ETSI.CAdES.detached"));
    }
    return field.release();
}

bool Signature::BuildAppearance(VisualRep& visualRep, PdfPage*, PdfMemDocument* document)
{
    // The box starts at 0, 0 because the widget's own rectangle places the appearance on the page.
    const PdfRect box(0, 0, rect_[2], rect_[3]);
    appearance_ = std::make_unique<PdfXObject>(box, document);
    PdfXObject frame(box, document, "FRM", true);
    PdfXObject inner(box, document, "n2", true);
    PdfPainter painter;
    try {
        // The forms are drawn from the outside in, each finished before the next is begun, since
        // the one painter serves all three.
        painter.SetPage(appearance_.get());
        painter.DrawXObject(0, 0, &frame, 1, 1);
        painter.FinishPage();
        painter.SetPage(&frame);
        painter.DrawXObject(0, 0, &inner, 1, 1);
        painter.FinishPage();

        Surface* surface = visualRep.surface();
        // Both dimensions are divisors below, so zero is excluded here. No page is open on the
        // painter at this point, and returning needs no FinishPage.
        if (surface == nullptr || surface->pixelWidth <= 0 || surface->pixelHeight <= 0)
            return false;
        std::unique_ptr<PdfImage> image(makeSurfaceImage(visualRep, document));
        if (!image)
            return false;
        painter.SetPage(&inner);
        // Scales pixels to points, separately for each axis: 400 pixels across a box 200 wide give
        // 0.5.
        painter.DrawImage(0, 0, image.get(), box.GetWidth() / surface->pixelWidth,
                          box.GetHeight() / surface->pixelHeight);
        painter.FinishPage();
    } catch (PdfError& e) {
        // Finishing the interrupted page may fail as well; that second error is dropped, so that
        // the first one reaches the caller.
        try {
            painter.FinishPage();
        } catch (const PdfError&) {
        }
        e.AddToCallstack(__FILE__, __LINE__);
        throw;
    }
    return true;
}

std::int64_t Signature::parsePdfDate(const std::string& value)
{
    std::string text = value;
    std::size_t pos = 0;
    // An opening parenthesis and the "D:" prefix are both optional.
    if (pos < text.size() && text[pos] == '(')
        ++pos;
    if (text.compare(pos, 2, "D:") == 0)
        pos += 2;

    unsigned year = 0;
    if (!readNumber(text, pos, 4, year))
        return -1;
    // Defaults for fields left out: "D:2024" stands for 1 January 2024, 00:00:00.
    unsigned fields[5] = {1, 1, 0, 0, 0};  // month, day, hour, minute, second
    for (unsigned& field : fields) {
        // The first missing field ends the loop, and those after it keep their defaults.
        if (!readNumber(text, pos, 2, field))
            break;
    }

    // Stays 0 for "Z" or no offset, which cancels the offset in the result: such times are taken
    // as UTC.
    int sign = 0;
    unsigned offsetHours = 0, offsetMinutes = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int candidate = text[pos] == '+' ? 1 : -1;
        std::size_t p = pos + 1;
        unsigned hours = 0, minutes = 0;
        // Evaluated left to right: p must stand on the apostrophe before ++p steps over it to the
        // minutes.
        const bool both =
            readNumber(text, p, 2, hours) && p < text.size() && text[p] == '\'' && readNumber(text, ++p, 2, minutes);
        if (both) {
            sign = candidate;
            offsetHours = hours;
            offsetMinutes = minutes;
            // A full offset such as +02'00' has 7 characters; the minimum allows the closing
            // apostrophe to be absent.
            pos = std::min(text.size(), pos + 7);
        } else {
            // Only the sign is skipped, so the digits of "+0200" remain and the test below refuses
            // the date.
            pos += 1;
        }
    }
    // Nothing may be left over but one closing parenthesis.
    if (!(pos == text.size() || (pos + 1 == text.size() && text[pos] == ')')))
        return -1;

    std::tm tm{};
    tm.tm_year = int(year) - 1900;
    tm.tm_mon = int(fields[0]) - 1;
    tm.tm_mday = int(fields[1]);
    tm.tm_hour = int(fields[2]);
    tm.tm_min = int(fields[3]);
    tm.tm_sec = int(fields[4]);
    // timegm reads the fields as UTC, regardless of the local time zone, and carries fields out of
    // range over: month 13 becomes January of the next year.
    const std::time_t utc = timegm(&tm);
    // Local time is ahead of UTC for a plus sign, so the offset is subtracted:
    // "D:20240131120000+02'00'" is 10:00 UTC, 1706702400 - 7200 = 1706695200.
    return std::int64_t(utc) - sign * (std::int64_t(offsetHours) * 3600 + std::int64_t(offsetMinutes) * 60);
}

}  // namespace PDF
