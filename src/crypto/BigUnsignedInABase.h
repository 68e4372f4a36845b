#pragma once

#include <string>

#include "crypto/BigUnsigned.h"
#include "crypto/NumberlikeArray.h"

// A non-negative integer as digits in a given base, least significant first, for
// conversions between numbers and text. No leading zero digits (zero has length 0).
class BigUnsignedInABase : protected NumberlikeArray<std::uint16_t> {
public:
    using Digit = std::uint16_t;
    using Base = std::uint16_t;
    using Index = std::uint32_t;

    BigUnsignedInABase() : base(2) {}
    BigUnsignedInABase(const Digit* digits, Index count, Base b);
    BigUnsignedInABase(const BigUnsigned& x, Base b);
    // Symbols 0-9, A-Z and a-z (digit values 0 to 35), read from the end of the text.
    BigUnsignedInABase(const std::string& s, Base b);

    operator BigUnsigned() const;
    // Upper-case symbols; "0" for zero.
    operator std::string() const;

    Base getBase() const { return base; }
    Index getLength() const { return len; }
    Index getCapacity() const { return cap; }
    Digit getDigit(Index i) const { return i >= len ? 0 : blk[i]; }
    bool isZero() const { return len == 0; }

    bool operator==(const BigUnsignedInABase& x) const
    {
        return base == x.base && NumberlikeArray<Digit>::operator==(x);
    }
    bool operator!=(const BigUnsignedInABase& x) const { return !operator==(x); }

private:
    void zapLeadingZeros();
    Base base;
};
