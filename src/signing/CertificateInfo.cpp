/*
 * Converts a certificate thumbprint between Base64 and the separated hexadecimal text kept in
 * certHash.
 */
#include "signing/CertificateInfo.h"

#include <vector>

#include "base/TextConversions.h"
#include "signing/Base64.h"

void CertificateInfo::setHashFromBase64(const std::string& base64)
{
    if (base64.empty())
        return;
    const std::vector<unsigned char> bytes = base64Decode(base64);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Two digits and a blank per byte, one more than needed since no blank leads.
    hex.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            hex += ' ';
        const unsigned char b = bytes[i];
        // High half first: the bytes 0x0a 0xff become "0a ff".
        hex += digits[b >> 4];
        hex += digits[b & 0x0f];
    }
    certHash = hex;
}

std::string CertificateInfo::hashBase64() const
{
    if (certHash.empty())
        return {};
    std::vector<unsigned char> bytes;
    // Holds the first digit of a pair, or -1 between pairs. A digit left without a partner is
    // dropped: "0a f" gives the single byte 0x0a.
    int high = -1;
    for (char c : certHash) {
        const int v = hexDigitValue(c);
        if (v < 0)
            continue;  // blanks between the pairs
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<unsigned char>((high << 4) | v));
            high = -1;
        }
    }
    return base64Encode(bytes);
}
