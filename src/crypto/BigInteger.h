#pragma once

#include "crypto/BigUnsigned.h"

// A signed arbitrary-size integer: a sign (-1, 0, +1) and a magnitude. The sign is 0
// exactly when the magnitude is zero. Errors are thrown as their constant message text.
class BigInteger {
public:
    using Blk = BigUnsigned::Blk;
    using Index = BigUnsigned::Index;
    using CmpRes = BigUnsigned::CmpRes;
    enum Sign { negative = -1, zero = 0, positive = 1 };

    BigInteger() = default;
    BigInteger(const BigInteger& x) = default;
    BigInteger& operator=(const BigInteger& x);

    BigInteger(const Blk* blocks, Index count, Sign s);
    BigInteger(const BigUnsigned& x, Sign s);
    BigInteger(const BigUnsigned& x);

    BigInteger(unsigned int x);
    BigInteger(int x);
    BigInteger(unsigned short x);
    BigInteger(short x);
    // 64-bit machine integers: the whole value is kept.
    BigInteger(unsigned long x);
    BigInteger(long x);

    std::uint32_t toUint32() const;
    std::uint16_t toUint16() const;
    std::int32_t toInt32() const;
    std::int16_t toInt16() const;
    unsigned int toUnsignedInt() const { return toUint32(); }
    int toInt() const { return toInt32(); }
    unsigned long toUnsignedLong() const { return toUint32(); }
    long toLong() const { return toInt32(); }
    unsigned short toUnsignedShort() const { return toUint16(); }
    short toShort() const { return toInt16(); }

    Sign getSign() const { return sign; }
    const BigUnsigned& getMagnitude() const { return mag; }
    Index getLength() const { return mag.getLength(); }
    Index getCapacity() const { return mag.getCapacity(); }
    Blk getBlock(Index i) const { return mag.getBlock(i); }
    bool isZero() const { return sign == zero; }

    CmpRes compareTo(const BigInteger& x) const;
    bool operator==(const BigInteger& x) const { return sign == x.sign && mag == x.mag; }
    bool operator!=(const BigInteger& x) const { return !operator==(x); }
    bool operator<(const BigInteger& x) const { return compareTo(x) == BigUnsigned::less; }
    bool operator<=(const BigInteger& x) const { return compareTo(x) != BigUnsigned::greater; }
    bool operator>=(const BigInteger& x) const { return compareTo(x) != BigUnsigned::less; }
    bool operator>(const BigInteger& x) const { return compareTo(x) == BigUnsigned::greater; }

    // Each writes its result into this object; this may be one of the operands.
    void add(const BigInteger& a, const BigInteger& b);
    void subtract(const BigInteger& a, const BigInteger& b);
    void multiply(const BigInteger& a, const BigInteger& b);
    // Floor division: this becomes the remainder (sign of b, or zero), q the quotient.
    void divideWithRemainder(const BigInteger& b, BigInteger& q);
    void negate(const BigInteger& a);

    BigInteger operator+(const BigInteger& x) const;
    BigInteger operator-(const BigInteger& x) const;
    BigInteger operator*(const BigInteger& x) const;
    BigInteger operator-() const;

    BigInteger& operator++();
    BigInteger& operator--();
    void operator++(int) { operator++(); }
    void operator--(int) { operator--(); }

private:
    Sign sign = zero;
    BigUnsigned mag;
};
