#pragma once

#include <memory>
#include <string>

#include "crypto/Certificate.h"

// What the verification of a XAdES signature found about one of its signature time stamps.
struct XadesTimeStampEntry {
    std::string signatureId;  // Id of the time-stamped signature
    std::string policy;
    std::string digest;        // Base64 digest the time stamp covers
    std::string digestAlg;     // its algorithm URI
    std::string creationTime;  // "YYYY-MM-DD hh:mm:ss UTC"
    std::string serialNumber;
    std::string nonce;
    bool valid = false;  // the digest matched
    int error = 0;       // 0, or 25 (own check failed), 28 (digest differs), 31 (unreadable), another XAdES code
    std::unique_ptr<Crypto::Certificate> tsaCertificate;
};
