#pragma once

#include <cstdint>

#include "crypto/NumberlikeArray.h"

// An arbitrary-size non-negative integer held as 32-bit blocks, least significant first.
// The value is always normalised (no leading zero blocks; zero has length 0).
// Errors are thrown as their constant message text (const char*).
class BigUnsigned : protected NumberlikeArray<std::uint32_t> {
public:
    using Blk = std::uint32_t;
    using Index = std::uint32_t;
    static constexpr unsigned N = 32;  // bits per block

    enum CmpRes { less = -1, equal = 0, greater = 1 };

    BigUnsigned() = default;
    BigUnsigned(const BigUnsigned& x) = default;
    BigUnsigned& operator=(const BigUnsigned& x);
    BigUnsigned(const Blk* blocks, Index count);  // normalised

    BigUnsigned(unsigned int x);
    BigUnsigned(int x);
    BigUnsigned(unsigned short x);
    BigUnsigned(short x);
    // 64-bit machine integers: the whole value is kept.
    BigUnsigned(unsigned long x);
    BigUnsigned(long x);

    ~BigUnsigned() = default;

    std::uint32_t toUint32() const;
    std::uint16_t toUint16() const;
    std::int32_t toInt32() const;
    std::int16_t toInt16() const;
    // The same 32-bit conversions under the machine-type names.
    unsigned int toUnsignedInt() const { return toUint32(); }
    int toInt() const { return toInt32(); }
    unsigned long toUnsignedLong() const { return toUint32(); }
    long toLong() const { return toInt32(); }
    unsigned short toUnsignedShort() const { return toUint16(); }
    short toShort() const { return toInt16(); }

    Index getCapacity() const { return cap; }
    Index getLength() const { return len; }
    Blk getBlock(Index i) const { return i >= len ? 0 : blk[i]; }
    void setBlock(Index i, Blk newBlock);
    bool isZero() const { return len == 0; }
    Index bitLength() const;
    bool getBit(Index bi) const { return (getBlock(bi / N) & (Blk(1) << (bi % N))) != 0; }
    void setBit(Index bi, bool newBit);

    CmpRes compareTo(const BigUnsigned& x) const;
    bool operator==(const BigUnsigned& x) const { return NumberlikeArray<Blk>::operator==(x); }
    bool operator!=(const BigUnsigned& x) const { return !operator==(x); }
    bool operator<(const BigUnsigned& x) const { return compareTo(x) == less; }
    bool operator<=(const BigUnsigned& x) const { return compareTo(x) != greater; }
    bool operator>=(const BigUnsigned& x) const { return compareTo(x) != less; }
    bool operator>(const BigUnsigned& x) const { return compareTo(x) == greater; }

    // Each writes its result into this object; this may be one of the operands.
    void add(const BigUnsigned& a, const BigUnsigned& b);
    void subtract(const BigUnsigned& a, const BigUnsigned& b);
    void multiply(const BigUnsigned& a, const BigUnsigned& b);
    void bitAnd(const BigUnsigned& a, const BigUnsigned& b);
    void bitOr(const BigUnsigned& a, const BigUnsigned& b);
    void bitXor(const BigUnsigned& a, const BigUnsigned& b);
    void bitShiftLeft(const BigUnsigned& a, int b);
    void bitShiftRight(const BigUnsigned& a, int b);

    // This becomes this mod b and q becomes this div b; dividing by zero gives q = 0 and
    // leaves this unchanged.
    void divideWithRemainder(const BigUnsigned& b, BigUnsigned& q);

    BigUnsigned operator+(const BigUnsigned& x) const;
    BigUnsigned operator-(const BigUnsigned& x) const;
    BigUnsigned operator*(const BigUnsigned& x) const;
    BigUnsigned operator&(const BigUnsigned& x) const;
    BigUnsigned operator|(const BigUnsigned& x) const;
    BigUnsigned operator^(const BigUnsigned& x) const;
    BigUnsigned operator<<(int b) const;
    BigUnsigned operator>>(int b) const;

    BigUnsigned& operator++();
    BigUnsigned& operator--();
    void operator++(int) { operator++(); }
    void operator--(int) { operator--(); }

private:
    void zapLeadingZeros();
    static Blk getShiftedBlock(const BigUnsigned& num, Index x, unsigned y);
    void initFromUnsigned64(std::uint64_t x);
};
