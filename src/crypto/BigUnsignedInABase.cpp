/*
 * Converts between BigUnsigned values, digit arrays and text in a chosen base. Text becomes a
 * number by way of the digits: the string constructor fills them and the BigUnsigned operator
 * folds them into a value. The other direction splits a BigUnsigned into digits by repeated
 * division, then writes them as symbols. The constructors strip leading zero digits, which the
 * length-based zero test depends on.
 */
#include "crypto/BigUnsignedInABase.h"

namespace {
const char* const errDigitsBase =
    "BigUnsignedInABase::BigUnsignedInABase(const Digit *, Index, Base): The base must be at least 2";
const char* const errDigitTooLarge =
    "BigUnsignedInABase::BigUnsignedInABase(const Digit *, Index, Base): A digit is too large for the specified base";
const char* const errNumberBase = "BigUnsignedInABase(BigUnsigned, Base): The base must be at least 2";
const char* const errParseBase =
    "BigUnsignedInABase(std::string, Base): The default string conversion routines use the symbol set 0-9, A-Z and "
    "therefore support only up to base 36.  You tried a conversion with a base over 36; write your own string "
    "conversion routine.";
const char* const errBadSymbol =
    "BigUnsignedInABase(std::string, Base): Bad symbol in input.  Only 0-9, A-Z, a-z are accepted.";
const char* const errFormatBase =
    "BigUnsignedInABase ==> std::string: The default string conversion routines use the symbol set 0-9, A-Z and "
    "therefore support only up to base 36.  You tried a conversion with a base over 36; write your own string "
    "conversion routine.";

unsigned bitLengthOf(unsigned x)
{
    unsigned n = 0;
    while (x != 0) {
        x >>= 1;
        n++;
    }
    return n;
}
}  // namespace

void BigUnsignedInABase::zapLeadingZeros()
{
    while (len > 0 && blk[len - 1] == 0)
        len--;
}

BigUnsignedInABase::BigUnsignedInABase(const Digit* digits, Index count, Base b)
    : NumberlikeArray<Digit>(digits, count), base(b)
{
    if (base < 2)
        throw errDigitsBase;
    for (Index i = 0; i < len; i++)
        if (blk[i] >= base)
            throw errDigitTooLarge;
    zapLeadingZeros();
}

BigUnsignedInABase::BigUnsignedInABase(const BigUnsigned& x, Base b) : base(b)
{
    if (base < 2)
        throw errNumberBase;
    // Enough digits for every value of x's block count, allocated once.
    unsigned long maxBitLenOfX = static_cast<unsigned long>(x.getLength()) * BigUnsigned::N;
    // A digit carries at least this many whole bits, so the rounded-up division below does not
    // undercount: base 10 gives 3 bits, and one 32-bit block gets room for 11 digits where its
    // largest value needs 10.
    unsigned minBitsPerDigit = bitLengthOf(base) - 1;
    unsigned long maxDigitLenOfX = (maxBitLenOfX + minBitsPerDigit - 1) / minBitsPerDigit;
    allocate(Index(maxDigitLenOfX));
    BigUnsigned x2(x);
    BigUnsigned buBase(static_cast<unsigned int>(base));
    Index digitNum = 0;
    while (!x2.isZero()) {
        BigUnsigned lastDigit(x2);
        // Leaves x2 mod base in lastDigit and the quotient in x2, so digits come out lowest first:
        // 123 in base 10 yields 3, 2, 1. The remainder is below the 16-bit base, so toUint16 does
        // not throw.
        lastDigit.divideWithRemainder(buBase, x2);
        blk[digitNum] = lastDigit.toUint16();
        digitNum++;
    }
    len = digitNum;
}

BigUnsignedInABase::BigUnsignedInABase(const std::string& s, Base b) : base(b)
{
    if (base > 36)
        throw errParseBase;
    allocate(Index(s.length()));
    len = Index(s.length());
    for (Index digitNum = 0; digitNum < len; digitNum++) {
        Index symbolNumInString = len - 1 - digitNum;
        char theSymbol = s[symbolNumInString];
        if (theSymbol >= '0' && theSymbol <= '9')
            blk[digitNum] = Digit(theSymbol - '0');
        else if (theSymbol >= 'A' && theSymbol <= 'Z')
            blk[digitNum] = Digit(theSymbol - 'A' + 10);
        else if (theSymbol >= 'a' && theSymbol <= 'z')
            blk[digitNum] = Digit(theSymbol - 'a' + 10);
        else
            throw errBadSymbol;
        // An accepted symbol can still be too large for the base, such as 'G' (16) in base 16.
        if (blk[digitNum] >= base)
            throw errDigitTooLarge;
    }
    // Leading zeros in the text are dropped, so "007" and "7" give equal objects in the same base.
    zapLeadingZeros();
}

BigUnsignedInABase::operator BigUnsigned() const
{
    BigUnsigned ans;
    BigUnsigned buBase(static_cast<unsigned int>(base));
    BigUnsigned temp;
    Index digitNum = len;
    while (digitNum > 0) {
        digitNum--;
        // Works from the top digit down: the digits of 123 give 1, 12, 123. The product goes to
        // temp so that neither call has its target among its operands, which would cost an extra
        // copy.
        temp.multiply(ans, buBase);
        ans.add(temp, BigUnsigned(static_cast<unsigned int>(blk[digitNum])));
    }
    return ans;
}

BigUnsignedInABase::operator std::string() const
{
    if (base > 36)
        throw errFormatBase;
    if (len == 0)
        return std::string("0");
    std::string s(len, '0');
    for (Index symbolNumInString = 0; symbolNumInString < len; symbolNumInString++) {
        // Digits are stored lowest first but text starts with the highest, so the index is
        // mirrored.
        Digit theDigit = blk[len - 1 - symbolNumInString];
        s[symbolNumInString] = theDigit < 10 ? char('0' + theDigit) : char('A' + theDigit - 10);
    }
    return s;
}
