/*
 * Expands the compact record of a verification into a flat result. Widgets refer to signatures and
 * images by index, and listing() joins them into one entry each, using entryBytes() to stop before
 * the texts outgrow the bound.
 */
#include "signing/PdfVerification.h"

#include <utility>

namespace {

std::size_t certificateBytes(const CertificateInfo& info)
{
    std::size_t bytes = 0;
    for (const std::string* field : {&info.certHash, &info.serialNumber, &info.subject, &info.subjectDN, &info.issuer,
                                     &info.issuerDN, &info.status, &info.expirationDate, &info.certificate})
        bytes += field->size();
    return bytes;
}

}  // namespace

std::size_t PdfVerification::entryBytes(const SignatureInfo& info)
{
    // Certificate texts of 2000 bytes and other texts of 500 count as 4500.
    std::size_t bytes = 2 * certificateBytes(info.certificate);
    for (const std::string* field : {&info.sigId, &info.reason, &info.location, &info.contact, &info.status,
                                     &info.biometricData, &info.image.image})
        bytes += field->size();
    return bytes;
}

void PdfVerification::addWidget(Widget widget)
{
    widgets.push_back(std::move(widget));
    ++widgetCount;
}

SigningResult PdfVerification::listing(std::size_t mostWidgets, std::size_t mostBytes) const
{
    SigningResult result;
    result.error = outcome.error;
    result.errorMessage = outcome.errorMessage;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < widgets.size() && i < mostWidgets; ++i) {
        const Widget& widget = widgets[i];
        // A copy, since several widgets may share this record; the index must lie within
        // outcome.signatures.
        SignatureInfo info = outcome.signatures[widget.signature];
        info.sigId = widget.name;
        info.biometricData = widget.biometricData;
        if (widget.image >= 0)
            info.image.image = images[std::size_t(widget.image)];
        bytes += entryBytes(info);
        // The entry that crosses the bound is dropped and no later, smaller one is tried, so the
        // list stays an unbroken run from the first widget.
        if (bytes > mostBytes)
            break;
        result.certificates.push_back(info.certificate);
        result.signatures.push_back(std::move(info));
    }
    // With 10 widgets counted and 3 listed, this gives 7, whichever bound ended the loop.
    result.signaturesNotListed = widgetCount - std::int64_t(result.signatures.size());
    return result;
}
