/*
 * Converts big integers to and from hexadecimal text, bytes and Base64 by walking their 32-bit
 * blocks. Hexadecimal text runs from the most significant byte, the byte and Base64 forms from the
 * least, so hexToBigInteger reverses its bytes before building the number and base64ToBigInteger
 * does not.
 */
#include "signing/BigIntegerText.h"

#include <algorithm>

#include "base/TextConversions.h"
#include "crypto/BigIntegerUtils.h"
#include "signing/Base64.h"

std::string bigIntegerToHex(const BigInteger& value)
{
    std::vector<unsigned char> bytes;
    bool leading = true;
    for (BigInteger::Index i = value.getLength(); i-- > 0;) {
        const BigInteger::Blk block = value.getBlock(i);
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto byte = static_cast<unsigned char>(block >> shift);
            // Only zeros ahead of the first nonzero byte are dropped: block 0x0001FF00 gives 01 ff
            // 00.
            if (leading && byte == 0)
                continue;
            leading = false;
            bytes.push_back(byte);
        }
    }
    return toHex(bytes, false);
}

BigInteger hexToBigInteger(const std::string& text)
{
    std::vector<unsigned char> bytes;
    hexToBytes(text, bytes);
    std::reverse(bytes.begin(), bytes.end());
    return bigIntegerFromBytes(bytes.data(), static_cast<unsigned int>(bytes.size()), BigInteger::positive);
}

std::vector<unsigned char> bigIntegerToBytes(const BigInteger& value)
{
    std::vector<unsigned char> bytes;
    const BigInteger::Index length = value.getLength();
    for (BigInteger::Index i = 0; i < length; ++i) {
        const BigInteger::Blk block = value.getBlock(i);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(block >> shift));
    }
    // Blocks always add four bytes, so 0x000001FF arrives as FF 01 00 00 and is cut to FF 01.
    while (bytes.size() > 1 && bytes.back() == 0)
        bytes.pop_back();
    return bytes;
}

void bigIntegerToBase64(const BigInteger& value, std::string& out)
{
    base64Encode(bigIntegerToBytes(value), out, false);
}

BigInteger base64ToBigInteger(const char* text)
{
    std::vector<unsigned char> bytes;
    base64Decode(text, bytes);
    return bigIntegerFromBytes(bytes.data(), static_cast<unsigned int>(bytes.size()), BigInteger::positive);
}
