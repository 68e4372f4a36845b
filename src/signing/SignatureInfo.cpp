/*
 * Gathers what is known about one PDF signature field into a plain record.
 */
#include "signing/SignatureInfo.h"

#include "signing/pdf/PdfSignature.h"

SignatureInfo SignatureInfo::fromPdfSignature(const std::string& fieldName, const PDF::Signature* signature, int error,
                                              const std::string& status, const CertificateInfo& certificate)
{
    SignatureInfo info;
    info.sigId = fieldName;
    info.error = static_cast<std::int16_t>(error);
    info.status = status;
    // Without a loaded signature the texts, time and revision keep their defaults, and the
    // certificate passed in is ignored.
    if (signature != nullptr) {
        info.signingTime = signature->signingTime();
        info.reason = signature->reason();
        info.location = signature->location();
        info.contact = signature->contactInfo();
        info.docRevision = signature->revision();
        info.certificate = certificate;
    }
    return info;
}
