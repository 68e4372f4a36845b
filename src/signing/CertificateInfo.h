#pragma once

#include <cstdint>
#include <string>

// Describes one certificate. The same record is a search filter in requests (only the
// fields a caller sets matter) and a description in results. Texts are UTF-8.
struct CertificateInfo {
    std::string certHash;      // SHA-1 thumbprint, lowercase hexadecimal pairs separated by blanks
    std::string serialNumber;  // hexadecimal
    std::string subject;       // display name
    std::string subjectDN;
    std::string issuer;  // short name
    std::string issuerDN;
    std::string status;          // four check characters: time, chain, signature, revocation
    std::string expirationDate;  // local time, "dd.MM.yyyy hh:mm"
    bool timeValid = false;
    std::int16_t error = 0;      // 1 valid, negative codes for failed checks
    std::int32_t certStore = 0;  // 0 any, 1 system stores, 2 Mac, 3 NSS
    std::string certificate;     // DER in Base64

    // Decodes a Base64 thumbprint into certHash (blank-separated lowercase pairs); an
    // empty text leaves certHash alone.
    void setHashFromBase64(const std::string& base64);

    // The thumbprint of certHash as Base64, empty when certHash is empty. certHash may
    // be written with or without blanks between the pairs.
    std::string hashBase64() const;
};
