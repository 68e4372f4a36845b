#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace PoDoFo {
class PdfAcroForm;
class PdfDocument;
class PdfMemDocument;
class PdfObject;
class PdfPage;
class PdfSignatureField;
class PdfString;
class PdfXObject;
}  // namespace PoDoFo

namespace Crypto {
class CMSignatureBotan;
class Platform;
}  // namespace Crypto

namespace PDF {

class VisualRep;

// One PDF signature. For verification it reads a signature dictionary (the CMS SignedData in
// /Contents, /ByteRange, /Filter, /SubFilter, the texts and /M) and checks the CMS over the
// signed bytes of a file or a buffer; the fields that name the dictionary (their names and
// appearances) are the verifier's. For signing it prepares the AcroForm, places the widget,
// creates the signature field and builds the widget's appearance.
class Signature {
public:
    // What a verification over the signed bytes found.
    enum VerifyResult {
        Valid = 0,
        Invalid = 1,        // the CMS does not verify, or the dictionary has no usable CMS
        NoByteRange = 2,    // /ByteRange missing or all zeros
        RangeOutside = 3,   // ranges outside the data, not from 0, not around this /Contents; or no signer
        NoContentHash = 4,  // the CMS object has no content digest to compare
    };

    // How /Contents was read.
    enum CmsState { CmsMissing, CmsUndecodable, CmsWithoutSigner, CmsLoaded };

    explicit Signature(Crypto::Platform* platform);
    virtual ~Signature();

    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;

    // Reads a signature dictionary; false for a non-dictionary, a dictionary whose /Type is
    // not /Sig, and a /Contents that holds no loadable CMS. PoDoFo errors of the texts
    // (a /Reason that is not a string, ...) are thrown on.
    bool Load(const PoDoFo::PdfObject* dictionary);
    // Builds the CMS object from the decoded /Contents bytes.
    bool LoadCMS(const PoDoFo::PdfString& contents);

    // Feeds the byte range of the file or of the document bytes into the CMS and verifies it.
    int VerifyFile(const std::string& path);
    int VerifyBuffer(const unsigned char* data, std::int64_t length);

    // Signing: the document's AcroForm (created when missing) with /SigFlags 3 and
    // NeedAppearances off; throws a PoDoFo error when there is none.
    bool PrepareAcroForm(PoDoFo::PdfDocument* document);
    // The widget rectangle from its top-left corner (x, y) in points from the page's lower-left
    // corner; a negative x or y is measured from the page's right or top edge.
    void SetRect(PoDoFo::PdfPage* page, int x, int y, int width, int height);
    // A printable widget annotation on the page and its signature field (owned by the caller).
    // Its signature dictionary has /Filter /Adobe.PPKLite and /SubFilter ETSI.CAdES.detached
    // with pades, adbe.pkcs7.detached otherwise. Throws a PoDoFo error for a missing page.
    PoDoFo::PdfSignatureField* CreateField(int pageIndex, PoDoFo::PdfDocument* document, bool pades);
    // The widget's normal appearance: a form drawing the form "FRM", which draws the form "n2",
    // which draws the surface's pixels scaled to the widget's box. False (the appearance then
    // shows nothing) when the surface has no pixels to read.
    bool BuildAppearance(VisualRep& visualRep, PoDoFo::PdfPage* page, PoDoFo::PdfMemDocument* document);
    // The appearance built, owned by this object; null before.
    PoDoFo::PdfXObject* appearance() const { return appearance_.get(); }
    // left, bottom, width, height
    const std::array<double, 4>& rect() const { return rect_; }

    const std::string& filter() const { return filter_; }
    const std::string& subFilter() const { return subFilter_; }
    const std::string& signerName() const { return signerName_; }
    const std::string& reason() const { return reason_; }
    const std::string& location() const { return location_; }
    const std::string& contactInfo() const { return contactInfo_; }
    std::int64_t signingTime() const { return signingTime_; }
    int revision() const { return revision_; }
    void setRevision(int revision) { revision_ = revision; }
    // The end of the signed bytes (offset2 + length2); -1 without a usable range.
    std::int64_t rangeEnd() const;
    const std::array<std::int64_t, 4>& byteRange() const { return byteRange_; }
    CmsState cmsState() const { return cmsState_; }
    // True when the dictionary has four range numbers and a decodable CMS.
    bool isWellFormed() const { return hasByteRange_ && cmsState_ != CmsMissing && cmsState_ != CmsUndecodable; }
    Crypto::CMSignatureBotan* cms() const { return cms_.get(); }

    // /M (a PDF date "D:YYYYMMDDHHmmSSOHH'mm'", fields after the year optional) as seconds
    // since 1970 UTC; -1 when it cannot be read.
    static std::int64_t parsePdfDate(const std::string& text);

private:
    void clear();
    // Checks the byte range against data of the given length; Valid when usable.
    int checkRange(std::int64_t length) const;
    // True when bytes are exactly a hexadecimal string of this dictionary's /Contents.
    bool gapHoldsContents(const unsigned char* gap, std::size_t size) const;
    // Most bytes a /Contents hex string of this signature may span in the file.
    std::int64_t longestGap() const;
    bool FeedFileRange(std::FILE* file, std::int64_t offset, std::int64_t length, bool last);

    int revision_ = -1;
    std::string filter_;
    std::string subFilter_;
    std::string signerName_;
    std::string location_;
    std::string reason_;
    std::string contactInfo_;
    std::int64_t signingTime_ = -1;
    std::array<std::int64_t, 4> byteRange_{};
    bool hasByteRange_ = false;
    std::unique_ptr<Crypto::CMSignatureBotan> cms_;
    CmsState cmsState_ = CmsMissing;
    std::vector<unsigned char> contents_;  // the decoded /Contents bytes
    Crypto::Platform* platform_;
    PoDoFo::PdfAcroForm* acroForm_ = nullptr;  // the document's
    std::array<double, 4> rect_{};             // empty: an invisible signature
    std::unique_ptr<PoDoFo::PdfXObject> appearance_;
};

}  // namespace PDF
