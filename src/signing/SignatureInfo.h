#pragma once

#include <cstdint>
#include <string>

#include "signing/CertificateInfo.h"
#include "signing/ImageInfo.h"

namespace PDF {
class Signature;
}

// One signature found by a verification.
struct SignatureInfo {
    std::string sigId;  // field name or Id
    std::string reason;
    std::string location;
    std::string contact;
    std::int64_t signingTime = 0;  // seconds since 1970-01-01 UTC; 0 or -1 when unknown
    // PDF: the revision the signature covers, and the revisions of the whole document (more
    // than docRevision means it was changed after the signature). Full ints: a document may
    // hold more revisions than 16 bits count.
    int docRevision = 0;
    int revisions = 0;
    std::int16_t error = 0;       // 1 valid
    std::string status = "XXXX";  // one character per check, "X" when not made
    CertificateInfo certificate;
    ImageInfo image;
    std::string biometricData;

    // The description of a PDF signature field: its name, code and status text and, when the
    // loaded signature is given, its texts, signing time, revision and the certificate record.
    static SignatureInfo fromPdfSignature(const std::string& fieldName, const PDF::Signature* signature, int error,
                                          const std::string& status, const CertificateInfo& certificate);
};
