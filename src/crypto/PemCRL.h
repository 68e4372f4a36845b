#pragma once

#include <cstddef>
#include <vector>

// Recognises a CRL in PEM form ("-----BEGIN X509 CRL-----", a line end, Base64 text,
// "-----END X509 CRL-----") and decodes it to DER. Characters outside the Base64 alphabet
// (line ends, spaces) are skipped.
enum class PemCRLForm {
    NotPem,    // the data does not begin with the BEGIN line: take it as it is
    Decoded,   // der holds the decoded CRL
    Malformed  // it begins like PEM but the END line is missing or the Base64 text is broken
};

PemCRLForm decodePemCRL(const unsigned char* data, size_t length, std::vector<unsigned char>& der);
