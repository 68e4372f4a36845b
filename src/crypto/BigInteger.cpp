/*
 * Implements signed arithmetic on top of BigUnsigned: each operation works out the sign here and
 * leaves the digits to the magnitude class. A magnitude cannot go below zero, so mixed signs are
 * handled by comparing first and taking the smaller magnitude from the larger. Every path that may
 * end in a zero magnitude also sets the sign to zero, since equality, ordering and isZero read the
 * sign directly. Operations write into the object they are called on, and the value operators wrap
 * them with a fresh result object.
 */
#include "crypto/BigInteger.h"

namespace {
// These are thrown as pointers to constant text, so a handler has to catch const char*, not
// std::exception; nothing needs to be freed.
const char* const errBlocksZeroSign =
    "BigInteger::BigInteger(const Blk *, Index, Sign): Cannot use a sign of zero with a nonzero magnitude";
const char* const errBlocksInvalidSign = "BigInteger::BigInteger(const Blk *, Index, Sign): Invalid sign";
const char* const errMagZeroSign =
    "BigInteger::BigInteger(const BigUnsigned &, Sign): Cannot use a sign of zero with a nonzero magnitude";
const char* const errMagInvalidSign = "BigInteger::BigInteger(const BigUnsigned &, Sign): Invalid sign";
const char* const errInternal = "BigInteger internal error";
const char* const errSameVariable =
    "BigInteger::divideWithRemainder: Cannot write quotient and remainder into the same variable";
const char* const errNegativeToUnsigned =
    "BigInteger::to<Primitive>: Cannot convert a negative integer to an unsigned type";
const char* const errTooBig = "BigInteger::to<Primitive>: Value is too big to fit in the requested type";
}  // namespace

BigInteger& BigInteger::operator=(const BigInteger& x)
{
    if (this == &x)
        return *this;
    sign = x.sign;
    mag = x.mag;
    return *this;
}

// The sign is checked against the magnitude after the blocks are copied. A zero magnitude is
// accepted with any valid sign and stored as zero, so callers need not test for it; a nonzero
// magnitude with sign zero is refused.
BigInteger::BigInteger(const Blk* blocks, Index count, Sign s) : mag(blocks, count)
{
    switch (s) {
        case zero:
            if (!mag.isZero())
                throw errBlocksZeroSign;
            sign = zero;
            break;
        case positive:
        case negative:
            sign = mag.isZero() ? zero : s;
            break;
        default:
            throw errBlocksInvalidSign;
    }
}

BigInteger::BigInteger(const BigUnsigned& x, Sign s) : mag(x)
{
    switch (s) {
        case zero:
            if (!mag.isZero())
                throw errMagZeroSign;
            sign = zero;
            break;
        case positive:
        case negative:
            sign = mag.isZero() ? zero : s;
            break;
        default:
            throw errMagInvalidSign;
    }
}

BigInteger::BigInteger(const BigUnsigned& x) : sign(x.isZero() ? zero : positive), mag(x) {}

BigInteger::BigInteger(unsigned int x) : mag(x)
{
    sign = mag.isZero() ? zero : positive;
}

BigInteger::BigInteger(unsigned short x) : mag(x)
{
    sign = mag.isZero() ? zero : positive;
}

BigInteger::BigInteger(unsigned long x) : mag(x)
{
    sign = mag.isZero() ? zero : positive;
}

// The magnitude of a negative value is taken in the unsigned type, so the most negative
// value of each type has a magnitude one beyond the positive range.
BigInteger::BigInteger(int x)
    : sign(x > 0   ? positive
           : x < 0 ? negative
                   : zero),
      mag(x < 0 ? 0u - static_cast<unsigned int>(x) : static_cast<unsigned int>(x))
{
}

// The subtraction runs in unsigned int, and the outer cast cuts the result back to 16 bits: for
// -32768 it gives 0xFFFF8000, which becomes 0x8000, the magnitude 32768.
BigInteger::BigInteger(short x)
    : sign(x > 0   ? positive
           : x < 0 ? negative
                   : zero),
      mag(static_cast<unsigned short>(x < 0 ? 0u - static_cast<unsigned short>(x) : static_cast<unsigned short>(x)))
{
}

BigInteger::BigInteger(long x)
    : sign(x > 0   ? positive
           : x < 0 ? negative
                   : zero),
      mag(x < 0 ? 0ul - static_cast<unsigned long>(x) : static_cast<unsigned long>(x))
{
}

std::uint32_t BigInteger::toUint32() const
{
    if (sign == negative)
        throw errNegativeToUnsigned;
    return mag.toUint32();
}

std::uint16_t BigInteger::toUint16() const
{
    if (sign == negative)
        throw errNegativeToUnsigned;
    return mag.toUint16();
}

std::int32_t BigInteger::toInt32() const
{
    if (sign == zero)
        return 0;
    // A nonzero value that fits has exactly one block; a longer one falls through to the throw.
    if (mag.getLength() == 1) {
        Blk b = mag.getBlock(0);
        if (sign == positive && b <= 0x7FFFFFFFu)
            return std::int32_t(b);
        // The negative range reaches one further than the positive: 0x80000000 is accepted here
        // and gives -2147483648, but is too big with a positive sign.
        if (sign == negative && b <= 0x80000000u)
            return std::int32_t(0u - b);
    }
    throw errTooBig;
}

std::int16_t BigInteger::toInt16() const
{
    if (sign == zero)
        return 0;
    if (mag.getLength() == 1) {
        Blk b = mag.getBlock(0);
        if (sign == positive && b <= 0x7FFFu)
            return std::int16_t(b);
        // Negated in 32 bits, where 0x8000 still fits as a positive number, and narrowed to -32768
        // afterwards.
        if (sign == negative && b <= 0x8000u)
            return std::int16_t(-std::int32_t(b));
    }
    throw errTooBig;
}

BigInteger::CmpRes BigInteger::compareTo(const BigInteger& x) const
{
    // Works because the Sign values are ordered -1, 0, 1; magnitudes matter only when the signs
    // are equal.
    if (sign < x.sign)
        return BigUnsigned::less;
    if (sign > x.sign)
        return BigUnsigned::greater;
    switch (sign) {
        case zero:
            return BigUnsigned::equal;
        case positive:
            return mag.compareTo(x.mag);
        case negative:
            // Among negative numbers the larger magnitude is the smaller value, so the result is
            // turned round. This needs less and greater to be each other's negatives.
            return CmpRes(-mag.compareTo(x.mag));
        default:
            throw errInternal;
    }
}

// Computes into a temporary when the target is also an operand, so that no operand changes while
// it is still being read. The temporary is neither operand, so the inner call does not come back
// here. The macro returns from the calling method.
#define BIGINTEGER_ALIASED(op, a, b)    \
    if (this == &(a) || this == &(b)) { \
        BigInteger tmpThis;             \
        tmpThis.op(a, b);               \
        *this = tmpThis;                \
        return;                         \
    }

void BigInteger::add(const BigInteger& a, const BigInteger& b)
{
    BIGINTEGER_ALIASED(add, a, b);
    if (a.sign == zero) {
        operator=(b);
    } else if (b.sign == zero) {
        operator=(a);
    } else if (a.sign == b.sign) {
        sign = a.sign;
        mag.add(a.mag, b.mag);
    } else {
        // The signs differ, so the result takes the sign of the larger magnitude: 5 + (-8)
        // compares 5 with 8, takes the sign of b and stores 8 - 5, giving -3.
        switch (a.mag.compareTo(b.mag)) {
            case BigUnsigned::equal:
                mag = BigUnsigned();
                sign = zero;
                break;
            case BigUnsigned::greater:
                sign = a.sign;
                mag.subtract(a.mag, b.mag);
                break;
            case BigUnsigned::less:
                sign = b.sign;
                mag.subtract(b.mag, a.mag);
                break;
        }
    }
}

void BigInteger::subtract(const BigInteger& a, const BigInteger& b)
{
    BIGINTEGER_ALIASED(subtract, a, b);
    if (a.sign == zero) {
        mag = b.mag;
        sign = Sign(-b.sign);
    } else if (b.sign == zero) {
        operator=(a);
    } else if (a.sign != b.sign) {
        // Subtracting a number of the opposite sign adds the magnitudes: -3 - 5 gives -8.
        sign = a.sign;
        mag.add(a.mag, b.mag);
    } else {
        switch (a.mag.compareTo(b.mag)) {
            case BigUnsigned::equal:
                mag = BigUnsigned();
                sign = zero;
                break;
            case BigUnsigned::greater:
                sign = a.sign;
                mag.subtract(a.mag, b.mag);
                break;
            case BigUnsigned::less:
                // The magnitude of b is larger, so the result lies on the other side of zero: 3 -
                // 8 gives -5, and -3 - (-8) gives 5.
                sign = Sign(-b.sign);
                mag.subtract(b.mag, a.mag);
                break;
        }
    }
}

void BigInteger::multiply(const BigInteger& a, const BigInteger& b)
{
    BIGINTEGER_ALIASED(multiply, a, b);
    if (a.sign == zero || b.sign == zero) {
        sign = zero;
        mag = BigUnsigned();
        return;
    }
    sign = (a.sign == b.sign) ? positive : negative;
    mag.multiply(a.mag, b.mag);
}

void BigInteger::divideWithRemainder(const BigInteger& b, BigInteger& q)
{
    // Both results are written, one into each object, so they have to be distinct.
    if (this == &q)
        throw errSameVariable;
    // The divisor is read after q and this object have begun to change, so a shared one is copied
    // first.
    if (this == &b || &q == &b) {
        BigInteger tmpB(b);
        divideWithRemainder(tmpB, q);
        return;
    }
    // Division by zero does not throw: the quotient is 0 and this object keeps the dividend as the
    // remainder.
    if (b.sign == zero) {
        q.mag = BigUnsigned();
        q.sign = zero;
        return;
    }
    if (sign == zero) {
        q.mag = BigUnsigned();
        q.sign = zero;
        return;
    }
    if (sign == b.sign) {
        q.sign = positive;
        mag.divideWithRemainder(b.mag, q.mag);
    } else {
        // Floor division for operands of different signs: with |a| = k|b| + r (0 <= r < |b|)
        // computed from |a| - 1, the quotient is -(k + 1) and the remainder |b| - r - 1.
        q.sign = negative;
        // For -7 by 3: 7 - 1 = 6 gives k = 2 and r = 0, so the quotient is -3 and the remainder 3
        // - 0 - 1 = 2. The dividend is nonzero here, so the decrement cannot go below zero.
        --mag;
        mag.divideWithRemainder(b.mag, q.mag);
        ++q.mag;
        mag.subtract(b.mag, mag);
        --mag;
    }
    sign = b.sign;
    // An exact division ends here with magnitude zero: 6 by -3 leaves 3 - 2 - 1 = 0.
    if (mag.isZero())
        sign = zero;
    if (q.mag.isZero())
        q.sign = zero;
}

void BigInteger::negate(const BigInteger& a)
{
    if (this == &a) {
        sign = Sign(-sign);
        return;
    }
    mag = a.mag;
    sign = Sign(-a.sign);
}

BigInteger BigInteger::operator+(const BigInteger& x) const
{
    BigInteger ans;
    ans.add(*this, x);
    return ans;
}

BigInteger BigInteger::operator-(const BigInteger& x) const
{
    BigInteger ans;
    ans.subtract(*this, x);
    return ans;
}

BigInteger BigInteger::operator*(const BigInteger& x) const
{
    BigInteger ans;
    ans.multiply(*this, x);
    return ans;
}

BigInteger BigInteger::operator-() const
{
    BigInteger ans;
    ans.negate(*this);
    return ans;
}

BigInteger& BigInteger::operator++()
{
    // Stepping a negative number up shrinks its magnitude, and -1 becomes 0 and must lose its
    // sign. Zero takes the other branch, which is why the sign is set there each time.
    if (sign == negative) {
        --mag;
        if (mag.isZero())
            sign = zero;
    } else {
        ++mag;
        sign = positive;
    }
    return *this;
}

BigInteger& BigInteger::operator--()
{
    if (sign == positive) {
        --mag;
        if (mag.isZero())
            sign = zero;
    } else {
        ++mag;
        sign = negative;
    }
    return *this;
}
