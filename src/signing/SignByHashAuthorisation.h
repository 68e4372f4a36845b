#pragma once

#include <string>

struct SigningResult;

namespace Crypto {
class Platform;
}

// The authorisation of signing by precalculated hash (PDF and XML): a request carries the
// text that the web application's server signed, that server's signature (Base64, RSA
// PKCS#1 v1.5 over the SHA-256 or SHA-1 digest of the text) and its certificate (Base64
// DER). The certificate must be accepted by one of the trusted sign-by-hash certificates
// (its display name is the common name of the entry's subject, and the entry issued it),
// and the signature must verify with it.
//
// True when authorised (result's code 1, empty message). Otherwise false with the code
// and the catalogue text in language: -64/183 undecodable certificate, -66/185 other
// name, -65/184 unusable trusted certificate, -68/187 not issued by a trusted
// certificate (also out of its validity with checkTime, or revoked or of unknown
// revocation state with checkCrl), -62/181 bad signature, -69/188 a failure of the crypto
// libraries. The certificates are made on platform.
bool verifySignByHashInput(const std::string& signedText, const std::string& signatureBase64,
                           const std::string& certificateBase64, SigningResult& result, int language,
                           Crypto::Platform* platform, bool checkCrl, bool checkTime);
