#include "crypto/PemCRL.h"

#include <cstring>
#include <string>

#include "base/Base64Digit.h"

namespace {

const char beginMarker[] = "-----BEGIN X509 CRL-----";
const char endMarker[] = "-----END X509 CRL-----";

// Base64 text with foreign characters skipped; "=" ends the data. False when the text does
// not make whole bytes.
bool decodeBase64(const unsigned char* text, size_t length, std::vector<unsigned char>& out)
{
    out.clear();
    out.reserve(length / 4 * 3);
    unsigned int bits = 0;
    int held = 0;
    size_t symbols = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '=')
            break;
        const int v = base64DigitValue(text[i]);
        if (v < 0)
            continue;
        ++symbols;
        bits = (bits << 6) | static_cast<unsigned int>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<unsigned char>((bits >> held) & 0xFF));
        }
    }
    return symbols % 4 != 1 && !out.empty();
}

}  // namespace

PemCRLForm decodePemCRL(const unsigned char* data, size_t length, std::vector<unsigned char>& der)
{
    const size_t beginLength = sizeof beginMarker - 1;
    if (!data || length < beginLength + 1 || std::memcmp(data, beginMarker, beginLength) != 0)
        return PemCRLForm::NotPem;
    size_t bodyStart = beginLength;
    if (data[bodyStart] == '\r' && bodyStart + 1 < length && data[bodyStart + 1] == '\n')
        bodyStart += 2;
    else if (data[bodyStart] == '\n')
        bodyStart += 1;
    else
        return PemCRLForm::NotPem;

    // The Base64 text runs up to the END line, which must be there: a cut-off download must
    // not be decoded as far as it goes.
    const std::string rest(reinterpret_cast<const char*>(data) + bodyStart, length - bodyStart);
    const size_t end = rest.find(endMarker);
    if (end == std::string::npos)
        return PemCRLForm::Malformed;
    std::vector<unsigned char> decoded;
    if (!decodeBase64(data + bodyStart, end, decoded))
        return PemCRLForm::Malformed;
    der.swap(decoded);
    return PemCRLForm::Decoded;
}
