/*
 * Converts between Base64 text and raw bytes with xml-security-c's streaming coder; whatever the
 * main call still holds back comes out of the finish call and is appended behind it.
 */
#include "crypto/CNGKeySupport.h"

#include <cstring>
#include <xsec/enc/OpenSSL/OpenSSLCryptoBase64.hpp>

namespace CNGKeySupport {

std::vector<unsigned char> decodeBase64(const char* text, unsigned int length)
{
    std::vector<unsigned char> out(length + 16);
    OpenSSLCryptoBase64 b64;
    b64.decodeInit();
    unsigned int n = b64.decode(reinterpret_cast<const unsigned char*>(text), length, out.data(),
                                static_cast<unsigned int>(out.size()));
    n += b64.decodeFinish(out.data() + n, static_cast<unsigned int>(out.size()) - n);
    out.resize(n);
    return out;
}

int encodeBase64(const std::vector<unsigned char>& data, char* out, unsigned int outLength)
{
    // Leaves room for four characters per three bytes plus line breaks: 300 bytes give 400
    // characters, and the buffer holds 664.
    std::vector<unsigned char> buffer(data.size() * 2 + 64);
    OpenSSLCryptoBase64 b64;
    b64.encodeInit();
    unsigned int n = b64.encode(data.data(), static_cast<unsigned int>(data.size()), buffer.data(),
                                static_cast<unsigned int>(buffer.size()));
    n += b64.encodeFinish(buffer.data() + n, static_cast<unsigned int>(buffer.size()) - n);
    if (n > outLength)
        return -1;
    // No terminating null is written, so the returned count is what tells the text's length.
    std::memcpy(out, buffer.data(), n);
    return static_cast<int>(n);
}

}  // namespace CNGKeySupport
