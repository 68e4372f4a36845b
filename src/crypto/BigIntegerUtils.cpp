/*
 * Converts big integers from raw bytes and to and from decimal text, and prints them to streams in
 * the base the stream's flags ask for. The signed versions deal with the sign and leave the digits
 * to the unsigned ones.
 */
#include "crypto/BigIntegerUtils.h"

#include <vector>

BigInteger bigIntegerFromBytes(const unsigned char* bytes, unsigned int length, BigInteger::Sign sign)
{
    // Rounded up to whole four-byte blocks, lowest byte first: the bytes 01 02 03 04 05 give two
    // blocks, 0x04030201 and 0x05.
    const unsigned int count = (length + 3) / 4;
    std::vector<BigUnsigned::Blk> blocks(count, 0);
    for (unsigned int i = 0; i < length; i++)
        blocks[i / 4] |= BigUnsigned::Blk(bytes[i]) << (8 * (i % 4));
    return BigInteger(blocks.data(), count, sign);
}

std::string BigUnsignedToString(const BigUnsigned& x)
{
    return std::string(BigUnsignedInABase(x, 10));
}

std::string BigIntegerToString(const BigInteger& x)
{
    return (x.getSign() == BigInteger::negative) ? (std::string("-") + BigUnsignedToString(x.getMagnitude()))
                                                 : BigUnsignedToString(x.getMagnitude());
}

BigUnsigned StringToBigUnsigned(const std::string& s)
{
    return BigUnsigned(BigUnsignedInABase(s, 10));
}

BigInteger StringToBigInteger(const std::string& s)
{
    // Just one leading sign is taken off here. "-0" yields a plain zero, because the constructor
    // drops the sign of a zero magnitude.
    if (!s.empty() && s[0] == '-')
        return BigInteger(StringToBigUnsigned(s.substr(1)), BigInteger::negative);
    if (!s.empty() && s[0] == '+')
        return BigInteger(StringToBigUnsigned(s.substr(1)), BigInteger::positive);
    return BigInteger(StringToBigUnsigned(s), BigInteger::positive);
}

std::ostream& operator<<(std::ostream& os, const BigUnsigned& x)
{
    BigUnsignedInABase::Base base;
    const std::ios_base::fmtflags osFlags = os.flags();
    if (osFlags & std::ios::dec) {
        base = 10;
    } else if (osFlags & std::ios::hex) {
        base = 16;
        if (osFlags & std::ios::showbase)
            os << "0x";
    } else if (osFlags & std::ios::oct) {
        base = 8;
        if (osFlags & std::ios::showbase)
            os << '0';
    } else {
        // Reached when the stream has none of the three base flags set.
        throw "std::ostream << BigUnsigned: Could not determine the desired base from output-stream flags";
    }
    std::string s = std::string(BigUnsignedInABase(x, base));
    os << s;
    return os;
}

std::ostream& operator<<(std::ostream& os, const BigInteger& x)
{
    // The minus sign goes out before the base prefix, so -255 in hex with showbase starts with
    // "-0x".
    if (x.getSign() == BigInteger::negative)
        os << '-';
    os << x.getMagnitude();
    return os;
}
