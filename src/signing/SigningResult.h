#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signing/CertificateInfo.h"
#include "signing/SignatureInfo.h"
#include "signing/TimestampRecord.h"

// The outcome of one operation on one document. An operation starts from a fresh result
// (error 1) and records its failure in error and errorMessage; any value other than 1
// is a failure.
struct SigningResult {
    std::string result;    // output data (binary content as Base64 text)
    std::string filename;  // file the output was written to
    std::int16_t error = 1;
    std::string errorMessage;
    std::vector<CertificateInfo> certificates;
    std::vector<TimestampRecord> timestamps;
    std::vector<SignatureInfo> signatures;
    // Signatures (PDF widgets) found but not listed in signatures, past the listing's bounds; the
    // error still counts them.
    std::int64_t signaturesNotListed = 0;
    std::string resultBase64;  // binary output of a decryption; moved into result by the library

    // Reports a failure (or, with code 1, a success): stores the code (16 bits) and the
    // message in error and errorMessage, and logs every code other than 1.
    void setError(int code, const std::string& message);
    // As setError, with the catalogue text of messageNumber in the given language (empty
    // when the catalogue has none); a failure writes one more log line first.
    void setCatalogueError(int code, int messageNumber, std::int16_t language);
};
