/*
 * Implements arithmetic, bit operations, shifts and checked conversions on the inherited block
 * array. The named operations, such as add and divideWithRemainder, write into the object they are
 * called on, and the value-returning operators wrap them around a fresh object. Arithmetic works
 * block by block with carries or borrows in an array sized for the largest possible result, then
 * drops zero blocks at the top. Comparison, decrement and the conversions depend on that normal
 * form, so code that writes blk or len directly must restore it before returning.
 */
#include "crypto/BigUnsigned.h"

#include <climits>

namespace {
const char* const errNegative = "BigUnsigned constructor: Cannot construct a BigUnsigned from a negative number";
const char* const errTooBigTemplate = "BigUnsigned::to<Primitive>: Value is too big to fit in the requested type";
const char* const errTooBigSigned = "BigUnsigned::to(Primitive): Value is too big to fit in the requested type";
const char* const errNegativeResult = "BigUnsigned::subtract: Negative result in unsigned calculation";
const char* const errSameVariable =
    "BigUnsigned::divideWithRemainder: Cannot write quotient and remainder into the same variable";
const char* const errShiftLeft = "BigUnsigned::bitShiftLeft: Pathological shift amount not implemented";
const char* const errShiftRight = "BigUnsigned::bitShiftRight: Pathological shift amount not implemented";
const char* const errDecrementZero = "BigUnsigned::operator --(): Cannot decrement an unsigned zero";
}  // namespace

BigUnsigned& BigUnsigned::operator=(const BigUnsigned& x)
{
    NumberlikeArray<Blk>::operator=(x);
    return *this;
}

BigUnsigned::BigUnsigned(const Blk* blocks, Index count) : NumberlikeArray<Blk>(blocks, count)
{
    zapLeadingZeros();
}

// Stores only as many blocks as x needs, so no strip is required: 5 gives one block, 2^32 + 5
// gives blocks 5 and 1. Zero stores nothing, so callers must start from an empty object, as the
// constructors do.
void BigUnsigned::initFromUnsigned64(std::uint64_t x)
{
    if (x == 0)
        return;
    Index count = (x >> 32) != 0 ? 2 : 1;
    allocate(count);
    len = count;
    blk[0] = Blk(x);
    if (count == 2)
        blk[1] = Blk(x >> 32);
}

BigUnsigned::BigUnsigned(unsigned int x)
{
    initFromUnsigned64(x);
}

BigUnsigned::BigUnsigned(int x)
{
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (x < 0)
        throw errNegative;
    initFromUnsigned64(static_cast<unsigned int>(x));
}

BigUnsigned::BigUnsigned(unsigned short x)
{
    initFromUnsigned64(x);
}

BigUnsigned::BigUnsigned(short x)
{
    if (x < 0)
        throw errNegative;
    initFromUnsigned64(static_cast<unsigned short>(x));
}

BigUnsigned::BigUnsigned(unsigned long x)
{
    initFromUnsigned64(x);
}

BigUnsigned::BigUnsigned(long x)
{
    if (x < 0)
        throw errNegative;
    initFromUnsigned64(static_cast<unsigned long>(x));
}

std::uint32_t BigUnsigned::toUint32() const
{
    if (len == 0)
        return 0;
    if (len == 1)
        return blk[0];
    throw errTooBigTemplate;
}

std::uint16_t BigUnsigned::toUint16() const
{
    if (len == 0)
        return 0;
    if (len == 1 && blk[0] <= 0xFFFFu)
        return std::uint16_t(blk[0]);
    throw errTooBigTemplate;
}

std::int32_t BigUnsigned::toInt32() const
{
    if (len == 0)
        return 0;
    if (len == 1) {
        // 2147483648 still fits one block but would turn negative in the signed type, so it
        // throws.
        if (blk[0] <= 0x7FFFFFFFu)
            return std::int32_t(blk[0]);
        throw errTooBigSigned;
    }
    throw errTooBigTemplate;
}

std::int16_t BigUnsigned::toInt16() const
{
    if (len == 0)
        return 0;
    if (len == 1) {
        if (blk[0] <= 0x7FFFu)
            return std::int16_t(blk[0]);
        // Fits the 16-bit type when read as a negative number: not a valid unsigned value.
        if (blk[0] >= 0xFFFF8000u)
            throw errTooBigSigned;
    }
    throw errTooBigTemplate;
}

void BigUnsigned::zapLeadingZeros()
{
    while (len > 0 && blk[len - 1] == 0)
        len--;
}

// A nonzero block past the end extends the number and clears the gap below it; a zero past the end
// changes nothing, since getBlock already reports 0 there.
void BigUnsigned::setBlock(Index i, Blk newBlock)
{
    if (newBlock == 0) {
        if (i < len) {
            blk[i] = 0;
            // Clearing the top block can expose zeros below it: with blocks 7, 0, 9, clearing
            // block 2 leaves length 1.
            zapLeadingZeros();
        }
    } else {
        if (i >= len) {
            allocateAndCopy(i + 1);
            for (Index j = len; j < i; j++)
                blk[j] = 0;
            len = i + 1;
        }
        blk[i] = newBlock;
    }
}

BigUnsigned::Index BigUnsigned::bitLength() const
{
    if (len == 0)
        return 0;
    Blk top = blk[len - 1];
    Index topBits = 0;
    while (top != 0) {
        top >>= 1;
        topBits++;
    }
    // For 2^32 the blocks are 0 and 1, giving 32 + 1 = 33.
    return (len - 1) * N + topBits;
}

// Goes through setBlock so that the length follows the bit: setting bit 70 of zero uses block 2
// with mask 1 << 6 and gives length 3; clearing it again returns to length 0.
void BigUnsigned::setBit(Index bi, bool newBit)
{
    Index blockI = bi / N;
    Blk block = getBlock(blockI);
    Blk mask = Blk(1) << (bi % N);
    block = newBit ? (block | mask) : (block & ~mask);
    setBlock(blockI, block);
}

BigUnsigned::CmpRes BigUnsigned::compareTo(const BigUnsigned& x) const
{
    // Without leading zero blocks the longer number is the larger, so blocks are compared only
    // when the lengths match, and the first difference from the top decides.
    if (len < x.len)
        return less;
    if (len > x.len)
        return greater;
    Index i = len;
    while (i > 0) {
        i--;
        if (blk[i] == x.blk[i])
            continue;
        return blk[i] > x.blk[i] ? greater : less;
    }
    return equal;
}

// Block x of num shifted left by y bits (0 <= y < 32), taking the high bits of block x-1.
BigUnsigned::Blk BigUnsigned::getShiftedBlock(const BigUnsigned& num, Index x, unsigned y)
{
    // The y == 0 test avoids a shift by 32, which is undefined for a 32-bit type.
    Blk part1 = (x == 0 || y == 0) ? 0 : (num.blk[x - 1] >> (N - y));
    // x may equal num.len, one past the top, where only the bits pushed out of the top block
    // remain; callers loop up to and including that index to collect them.
    Blk part2 = (x == num.len) ? 0 : (num.blk[x] << y);
    return part1 | part2;
}

// Runs the operation into a temporary when the target is also an operand, because the loops
// overwrite blk while still reading a and b. The return leaves the calling method.
#define BIGUNSIGNED_ALIASED(op, a, b)   \
    if (this == &(a) || this == &(b)) { \
        BigUnsigned tmpThis;            \
        tmpThis.op(a, b);               \
        *this = tmpThis;                \
        return;                         \
    }

void BigUnsigned::add(const BigUnsigned& a, const BigUnsigned& b)
{
    BIGUNSIGNED_ALIASED(add, a, b);
    if (a.len == 0) {
        operator=(b);
        return;
    }
    if (b.len == 0) {
        operator=(a);
        return;
    }
    const BigUnsigned* longer;
    const BigUnsigned* shorter;
    if (a.len >= b.len) {
        longer = &a;
        shorter = &b;
    } else {
        longer = &b;
        shorter = &a;
    }
    allocate(longer->len + 1);
    len = longer->len + 1;
    bool carryIn = false;
    Index i;
    for (i = 0; i < shorter->len; i++) {
        Blk temp = longer->blk[i] + shorter->blk[i];
        // Unsigned addition wraps, so a sum smaller than an operand means a carry: 0xFFFFFFFF + 2
        // gives 1. Adding the incoming carry wraps only from 0xFFFFFFFF, hence the second test for
        // 0.
        bool carryOut = temp < longer->blk[i];
        if (carryIn) {
            temp++;
            carryOut |= (temp == 0);
        }
        blk[i] = temp;
        carryIn = carryOut;
    }
    for (; i < longer->len && carryIn; i++) {
        Blk temp = longer->blk[i] + 1;
        carryIn = (temp == 0);
        blk[i] = temp;
    }
    for (; i < longer->len; i++)
        blk[i] = longer->blk[i];
    // With a carry left, i equals longer->len, the spare block allocated for it.
    if (carryIn)
        blk[i] = 1;
    else
        len--;
}

void BigUnsigned::subtract(const BigUnsigned& a, const BigUnsigned& b)
{
    BIGUNSIGNED_ALIASED(subtract, a, b);
    if (b.len == 0) {
        operator=(a);
        return;
    }
    if (a.len < b.len)
        throw errNegativeResult;
    allocate(a.len);
    len = a.len;
    bool borrowIn = false;
    Index i;
    for (i = 0; i < b.len; i++) {
        Blk temp = a.blk[i] - b.blk[i];
        // A wrapped difference is larger than a's block, which marks a borrow: 3 - 5 gives
        // 0xFFFFFFFE. Taking off an incoming borrow wraps only from 0.
        bool borrowOut = temp > a.blk[i];
        if (borrowIn) {
            borrowOut |= (temp == 0);
            temp--;
        }
        blk[i] = temp;
        borrowIn = borrowOut;
    }
    for (; i < a.len && borrowIn; i++) {
        borrowIn = (a.blk[i] == 0);
        blk[i] = a.blk[i] - 1;
    }
    if (borrowIn) {
        // The target is already partly overwritten, so it becomes zero, a valid state, before the
        // throw.
        len = 0;
        throw errNegativeResult;
    }
    for (; i < a.len; i++)
        blk[i] = a.blk[i];
    // Several top blocks can cancel at once: 2^64 minus (2^64 - 1) shrinks from three blocks to
    // one.
    zapLeadingZeros();
}

// Shift-and-add: for each set bit j of block i in a, b shifted left by 32 * i + j bits is added to
// the running total. For a = 5, bits 0 and 2 add b and 4b.
void BigUnsigned::multiply(const BigUnsigned& a, const BigUnsigned& b)
{
    BIGUNSIGNED_ALIASED(multiply, a, b);
    if (a.len == 0 || b.len == 0) {
        len = 0;
        return;
    }
    allocate(a.len + b.len);
    len = a.len + b.len;
    for (Index i = 0; i < len; i++)
        blk[i] = 0;
    for (Index i = 0; i < a.len; i++) {
        for (unsigned j = 0; j < N; j++) {
            if ((a.blk[i] & (Blk(1) << j)) == 0)
                continue;
            bool carryIn = false;
            Index k, i2;
            for (k = 0, i2 = i; k <= b.len; k++, i2++) {
                Blk temp = blk[i2] + getShiftedBlock(b, k, j);
                bool carryOut = temp < blk[i2];
                if (carryIn) {
                    temp++;
                    carryOut |= (temp == 0);
                }
                blk[i2] = temp;
                carryIn = carryOut;
            }
            // The full product fits in a.len + b.len blocks, so this carry dies out before i2
            // passes the end.
            for (; carryIn; i2++) {
                blk[i2]++;
                carryIn = (blk[i2] == 0);
            }
        }
    }
    if (blk[len - 1] == 0)
        len--;
}

// Binary long division: from the highest position down, the shifted divisor is subtracted wherever
// it fits and the matching quotient bit is set. For 100 by 7, it takes off 56, 28 and 14, giving q
// = 8 + 4 + 2 = 14 and leaving 2.
void BigUnsigned::divideWithRemainder(const BigUnsigned& b, BigUnsigned& q)
{
    if (this == &q)
        throw errSameVariable;
    // b must stay fixed while this and q are overwritten, so a shared b is copied first.
    if (this == &b || &q == &b) {
        BigUnsigned tmpB(b);
        divideWithRemainder(tmpB, q);
        return;
    }
    if (b.len == 0 || len < b.len) {
        q.len = 0;
        return;
    }

    // The extra zero block gives the shifted divisor's b.len + 1 blocks something to be subtracted
    // from at the highest position.
    const Index origLen = len;
    allocateAndCopy(len + 1);
    len++;
    blk[origLen] = 0;

    // Holds each trial difference, so a trial that goes negative leaves the remainder in blk
    // untouched.
    Blk* subtractBuf = new Blk[len];

    q.allocate(origLen - b.len + 1);
    q.len = origLen - b.len + 1;
    for (Index i = 0; i < q.len; i++)
        q.blk[i] = 0;

    Index i = q.len;
    while (i > 0) {
        i--;
        unsigned i2 = N;
        while (i2 > 0) {
            i2--;
            // Trial subtraction of b shifted left by i blocks and i2 bits.
            bool borrowIn = false;
            Index j, k;
            for (j = 0, k = i; j <= b.len; j++, k++) {
                Blk temp = blk[k] - getShiftedBlock(b, j, i2);
                bool borrowOut = temp > blk[k];
                if (borrowIn) {
                    borrowOut |= (temp == 0);
                    temp--;
                }
                subtractBuf[k] = temp;
                borrowIn = borrowOut;
            }
            for (; k < origLen && borrowIn; k++) {
                borrowIn = (blk[k] == 0);
                subtractBuf[k] = blk[k] - 1;
            }
            if (!borrowIn) {
                q.blk[i] |= (Blk(1) << i2);
                // k stands just past the last block the trial wrote; blocks from there up are
                // unchanged and need no copy.
                while (k > i) {
                    k--;
                    blk[k] = subtractBuf[k];
                }
            }
        }
    }
    if (q.blk[q.len - 1] == 0)
        q.len--;
    zapLeadingZeros();
    delete[] subtractBuf;
}

void BigUnsigned::bitAnd(const BigUnsigned& a, const BigUnsigned& b)
{
    BIGUNSIGNED_ALIASED(bitAnd, a, b);
    Index n = a.len >= b.len ? b.len : a.len;
    allocate(n);
    len = n;
    for (Index i = 0; i < len; i++)
        blk[i] = a.blk[i] & b.blk[i];
    zapLeadingZeros();
}

void BigUnsigned::bitOr(const BigUnsigned& a, const BigUnsigned& b)
{
    BIGUNSIGNED_ALIASED(bitOr, a, b);
    const BigUnsigned* longer = a.len >= b.len ? &a : &b;
    const BigUnsigned* shorter = a.len >= b.len ? &b : &a;
    allocate(longer->len);
    Index i;
    for (i = 0; i < shorter->len; i++)
        blk[i] = longer->blk[i] | shorter->blk[i];
    for (; i < longer->len; i++)
        blk[i] = longer->blk[i];
    // The longer operand's nonzero top block survives an OR, so no strip is needed.
    len = longer->len;
}

void BigUnsigned::bitXor(const BigUnsigned& a, const BigUnsigned& b)
{
    BIGUNSIGNED_ALIASED(bitXor, a, b);
    const BigUnsigned* longer = a.len >= b.len ? &a : &b;
    const BigUnsigned* shorter = a.len >= b.len ? &b : &a;
    allocate(longer->len);
    Index i;
    for (i = 0; i < shorter->len; i++)
        blk[i] = longer->blk[i] ^ shorter->blk[i];
    for (; i < longer->len; i++)
        blk[i] = longer->blk[i];
    len = longer->len;
    // Equal top blocks cancel, so x ^ x shrinks to length 0.
    zapLeadingZeros();
}

void BigUnsigned::bitShiftLeft(const BigUnsigned& a, int b)
{
    if (this == &a) {
        BigUnsigned tmpThis;
        tmpThis.bitShiftLeft(a, b);
        *this = tmpThis;
        return;
    }
    if (b < 0) {
        // Negating INT_MIN overflows an int, so it cannot be passed on as a right shift.
        if (b == INT_MIN)
            throw errShiftLeft;
        bitShiftRight(a, -b);
        return;
    }
    if (a.len == 0) {
        len = 0;
        return;
    }
    // A shift by 70 is 2 whole blocks and 6 bits.
    Index shiftBlocks = Index(b) / N;
    unsigned shiftBits = unsigned(b) % N;
    allocate(a.len + shiftBlocks + 1);
    len = a.len + shiftBlocks + 1;
    Index i, j;
    for (i = 0; i < shiftBlocks; i++)
        blk[i] = 0;
    for (j = 0, i = shiftBlocks; j <= a.len; j++, i++)
        blk[i] = getShiftedBlock(a, j, shiftBits);
    if (blk[len - 1] == 0)
        len--;
}

void BigUnsigned::bitShiftRight(const BigUnsigned& a, int b)
{
    if (this == &a) {
        BigUnsigned tmpThis;
        tmpThis.bitShiftRight(a, b);
        *this = tmpThis;
        return;
    }
    if (b < 0) {
        if (b == INT_MIN)
            throw errShiftRight;
        bitShiftLeft(a, -b);
        return;
    }
    // Rounds the block count up and makes up the difference with a left shift, so getShiftedBlock
    // serves both directions: a shift by 5 skips 1 block and shifts left by 27 bits.
    Index rightShiftBlocks = (Index(b) + N - 1) / N;
    unsigned leftShiftBits = N * rightShiftBlocks - Index(b);
    // Every bit is shifted out here; going on would also wrap the unsigned length computed below.
    if (rightShiftBlocks >= a.len + 1) {
        len = 0;
        return;
    }
    allocate(a.len + 1 - rightShiftBlocks);
    len = a.len + 1 - rightShiftBlocks;
    Index i, j;
    for (j = rightShiftBlocks, i = 0; j <= a.len; j++, i++)
        blk[i] = getShiftedBlock(a, j, leftShiftBits);
    if (blk[len - 1] == 0)
        len--;
}

BigUnsigned& BigUnsigned::operator++()
{
    Index i;
    bool carry = true;
    for (i = 0; i < len && carry; i++) {
        blk[i]++;
        carry = (blk[i] == 0);
    }
    // Either every block was 0xFFFFFFFF and is now 0, or the number was zero; i equals the old
    // length in both cases.
    if (carry) {
        allocateAndCopy(len + 1);
        len++;
        blk[i] = 1;
    }
    return *this;
}

BigUnsigned& BigUnsigned::operator--()
{
    if (len == 0)
        throw errDecrementZero;
    Index i;
    bool borrow = true;
    // Needs no bound on i, since a nonzero number has a block that stops the borrow: 2^32 becomes
    // 0xFFFFFFFF with length 1.
    for (i = 0; borrow; i++) {
        borrow = (blk[i] == 0);
        blk[i]--;
    }
    if (blk[len - 1] == 0)
        len--;
    return *this;
}

BigUnsigned BigUnsigned::operator+(const BigUnsigned& x) const
{
    BigUnsigned ans;
    ans.add(*this, x);
    return ans;
}

BigUnsigned BigUnsigned::operator-(const BigUnsigned& x) const
{
    BigUnsigned ans;
    ans.subtract(*this, x);
    return ans;
}

BigUnsigned BigUnsigned::operator*(const BigUnsigned& x) const
{
    BigUnsigned ans;
    ans.multiply(*this, x);
    return ans;
}

BigUnsigned BigUnsigned::operator&(const BigUnsigned& x) const
{
    BigUnsigned ans;
    ans.bitAnd(*this, x);
    return ans;
}

BigUnsigned BigUnsigned::operator|(const BigUnsigned& x) const
{
    BigUnsigned ans;
    ans.bitOr(*this, x);
    return ans;
}

BigUnsigned BigUnsigned::operator^(const BigUnsigned& x) const
{
    BigUnsigned ans;
    ans.bitXor(*this, x);
    return ans;
}

BigUnsigned BigUnsigned::operator<<(int b) const
{
    BigUnsigned ans;
    ans.bitShiftLeft(*this, b);
    return ans;
}

BigUnsigned BigUnsigned::operator>>(int b) const
{
    BigUnsigned ans;
    ans.bitShiftRight(*this, b);
    return ans;
}
