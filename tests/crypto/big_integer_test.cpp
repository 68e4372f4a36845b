// Big integers: arithmetic, shifts, bit operations and text conversions against Botan's BigInt,
// byte order, parsing and formatting, floor division, conversion errors and storage edits.
#include <botan/bigint.h>
#include <botan/divide.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/BigInteger.h"
#include "crypto/BigIntegerUtils.h"
#include "crypto/BigUnsigned.h"
#include "crypto/BigUnsignedInABase.h"

namespace {

// Returns the text of a thrown string literal, so a test can compare the exact message. An
// exception of another type is not caught here and reaches the test framework. The fallback text
// makes a missing throw show up as a plain mismatch.
template <typename F>
std::string thrownText(F f)
{
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "<nothing thrown>";
}

// Little-endian bytes of a magnitude, without leading zero bytes.
std::vector<unsigned char> leBytes(const BigUnsigned& x)
{
    std::vector<unsigned char> out;
    // Takes each 32-bit block apart from its low byte up. The value 0x0504030201 has the blocks
    // 0x04030201 and 0x05, which give 01 02 03 04 05 00 00 00; the loop below then trims this to
    // five bytes. Zero has no blocks and gives an empty vector.
    for (BigUnsigned::Index i = 0; i < x.getLength(); i++)
        for (int b = 0; b < 4; b++)
            out.push_back((unsigned char)(x.getBlock(i) >> (8 * b)));
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return out;
}

std::vector<unsigned char> leBytes(const Botan::BigInt& x)
{
    std::vector<unsigned char> out(x.bytes());
    // Botan writes the most significant byte first, so the bytes are reversed to match the other
    // overload. The sign is not part of them.
    x.binary_encode(out.data(), out.size());
    std::reverse(out.begin(), out.end());
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return out;
}

bool sameValue(const BigInteger& ours, const Botan::BigInt& theirs)
{
    // Zero must have a sign of its own in BigInteger: a zero marked positive or negative fails
    // here even though its magnitude matches.
    const int sign = theirs.is_zero() ? 0 : theirs.is_negative() ? -1 : 1;
    return ours.getSign() == sign && leBytes(ours.getMagnitude()) == leBytes(theirs);
}

std::string describe(const Botan::BigInt& x)
{
    std::ostringstream out;
    out << x;
    return out.str();
}

// One number held in both libraries, built from the same bytes, so that any later difference comes
// from the operation under test.
struct Pair {
    BigInteger ours;
    Botan::BigInt theirs;
};

// Random values of every size up to 4096 bits (and a few beyond), with zero, one and
// all-ones patterns mixed in, and both signs.
class RandomValues {
public:
    // std::mt19937 gives the same sequence for the same seed everywhere, so a failing iteration
    // can be repeated by running the test again.
    explicit RandomValues(unsigned seed) : rng(seed) {}

    // Draws big-endian bytes, then builds both numbers from them. With allowNegative false the
    // sign draw is skipped altogether, so the same seed leads to a different sequence of values
    // than with true.
    Pair next(bool allowNegative = true)
    {
        std::vector<unsigned char> be;
        switch (rng() % 10) {
            case 0:
                break;  // zero
            case 1:
                be = {1};
                break;
            case 2:
                // The second choice gives 4 to 32 bytes, one to eight full blocks: a draw of 2
                // gives 4 * 3 = 12 bytes. Adding to such a value carries through every block.
                be.assign(rng() % 2 ? 512 : 4 * (1 + rng() % 8), 0xFF);  // all ones, block-aligned
                break;
            case 3:
                be.resize(512);  // 4096-bit
                for (auto& b : be)
                    b = (unsigned char)rng();
                // Setting the top bit makes the length exactly 4096 bits, whatever was drawn for
                // the first byte.
                be[0] |= 0x80;
                break;
            default:
                // Gives 0 to 79 bytes, so the value may be empty, start with zero bytes or fill
                // its top block only in part.
                be.resize(rng() % 80);
                for (auto& b : be)
                    b = (unsigned char)rng();
                break;
        }
        const bool negative = allowNegative && (rng() % 2) == 1;
        // bigIntegerFromBytes expects the least significant byte first and Botan the most
        // significant.
        std::vector<unsigned char> le(be.rbegin(), be.rend());
        Pair p{
            bigIntegerFromBytes(le.data(), (unsigned)le.size(), negative ? BigInteger::negative : BigInteger::positive),
            Botan::BigInt(be.data(), be.size())};
        // The sign is drawn for zero too. BigInteger has to turn a negative zero into plain zero
        // by itself, while Botan's value is simply left alone.
        if (negative && !p.theirs.is_zero())
            p.theirs.set_sign(Botan::BigInt::Negative);
        return p;
    }

    // Returns 0 to n - 1, so n must not be 0. It draws from the same generator as next, so adding
    // or removing a call changes all the values after it.
    unsigned small(unsigned n) { return rng() % n; }

private:
    std::mt19937 rng;
};

// Floor division from Botan's magnitudes: quotient rounded down, remainder with b's sign.
void floorDivide(const Botan::BigInt& a, const Botan::BigInt& b, Botan::BigInt& q, Botan::BigInt& r)
{
    // Encoding leaves out the sign, so decoding again yields the absolute value. The division
    // below then works on non-negative numbers, and the signs are put back by the branches. b must
    // not be zero; the caller handles that case apart.
    Botan::BigInt ua = Botan::BigInt::decode(Botan::BigInt::encode(a));
    Botan::BigInt ub = Botan::BigInt::decode(Botan::BigInt::encode(b));
    Botan::BigInt uq, ur;
    Botan::vartime_divide(ua, ub, uq, ur);
    const bool sameSign = a.is_negative() == b.is_negative();
    if (sameSign) {
        q = uq;
        r = ur;
    } else if (ur.is_zero()) {
        q = uq;
        q.flip_sign();
        r = 0;
    } else {
        // Truncation rounds towards zero, but with differing signs the floor lies one further
        // down. For -7 / 2 the magnitudes give 3 remainder 1, so q becomes -(3 + 1) = -4 and r
        // becomes 2 - 1 = 1, and -4 * 2 + 1 = -7.
        q = uq + 1;
        q.flip_sign();
        r = ub - ur;
    }
    // For 7 / -2 the branch above leaves r = 1, which becomes -1 here: -4 * -2 - 1 = 7.
    if (b.is_negative() && !r.is_zero())
        r.flip_sign();
    // For 0 / -5 the signs differ and a zero quotient is flipped above; this gives zero a single
    // form again.
    if (q.is_zero())
        q.set_sign(Botan::BigInt::Positive);
}

}  // namespace

TEST(BigIntegerDifferential, ArithmeticMatchesBotan)
{
    RandomValues values(20240611);
    for (int i = 0; i < 3000; i++) {
        const Pair a = values.next();
        const Pair b = values.next();
        // Adds both operands to each failure message of this iteration, since the loop index alone
        // would not show which values were involved.
        SCOPED_TRACE("a=" + describe(a.theirs) + " b=" + describe(b.theirs));

        EXPECT_TRUE(sameValue(a.ours + b.ours, a.theirs + b.theirs)) << "add";
        EXPECT_TRUE(sameValue(a.ours - b.ours, a.theirs - b.theirs)) << "subtract";
        EXPECT_TRUE(sameValue(a.ours * b.ours, a.theirs * b.theirs)) << "multiply";
        // Compared as plain numbers, so both libraries must report less, equal and greater with
        // the same three values.
        EXPECT_EQ(int(a.ours.compareTo(b.ours)), a.theirs.cmp(b.theirs)) << "compare";

        // divideWithRemainder works in place: r goes in as the dividend and comes out as the
        // remainder, while q receives the quotient.
        BigInteger r = a.ours;
        BigInteger q;
        r.divideWithRemainder(b.ours, q);
        // Division by zero does not throw. It gives quotient 0 and leaves the dividend as
        // remainder, which still satisfies q * b + r = a. Botan is not asked, as it has no such
        // result.
        if (b.theirs.is_zero()) {
            EXPECT_TRUE(q.isZero());
            EXPECT_EQ(r, a.ours);
        } else {
            Botan::BigInt bq, br;
            floorDivide(a.theirs, b.theirs, bq, br);
            EXPECT_TRUE(sameValue(q, bq)) << "quotient";
            EXPECT_TRUE(sameValue(r, br)) << "remainder";
            // Checks the division against the class's own multiplication and addition,
            // independently of floorDivide.
            EXPECT_EQ(q * b.ours + r, a.ours);
        }
    }
}

// The destination is also an operand here, so an operation that wrote its result before it had
// finished reading its input would give a wrong value.
TEST(BigIntegerDifferential, AliasedOperandsGiveTheSameResults)
{
    RandomValues values(7);
    for (int i = 0; i < 500; i++) {
        const Pair a = values.next();
        const Pair b = values.next();
        BigInteger x = a.ours;
        x.add(x, b.ours);
        EXPECT_TRUE(sameValue(x, a.theirs + b.theirs));
        x = a.ours;
        // Here x is the second operand, the one being taken away, so the expected value is b - a.
        x.subtract(b.ours, x);
        EXPECT_TRUE(sameValue(x, b.theirs - a.theirs));
        x = a.ours;
        x.multiply(x, x);
        EXPECT_TRUE(sameValue(x, a.theirs * a.theirs));
        BigUnsigned m = a.ours.getMagnitude();
        BigUnsigned q;
        m.divideWithRemainder(m, q);  // a / a: remainder 0, quotient 1 (or 0 / 0)
        EXPECT_TRUE(m.isZero() || a.ours.isZero());
    }
}

TEST(BigIntegerDifferential, ShiftsAndBitOperationsMatch)
{
    RandomValues values(99);
    for (int i = 0; i < 2000; i++) {
        // The bit operations belong to BigUnsigned, so only non-negative values are drawn.
        const Pair a = values.next(false);
        const Pair b = values.next(false);
        const BigUnsigned& x = a.ours.getMagnitude();
        const BigUnsigned& y = b.ours.getMagnitude();
        // Shifts of 0 to 299 bits cover whole-block and part-block moves, and often exceed the
        // length of the value, in which case a right shift must give zero.
        const int n = (int)values.small(300);

        EXPECT_EQ(leBytes(x << n), leBytes(a.theirs << n));
        EXPECT_EQ(leBytes(x >> n), leBytes(a.theirs >> n));
        // A negative amount shifts the other way, so a left shift by -n has to equal a right shift
        // by n.
        EXPECT_EQ(leBytes(x << -n), leBytes(a.theirs >> n));
        EXPECT_EQ(x.bitLength(), a.theirs.bits());

        std::vector<unsigned char> xb = leBytes(x), yb = leBytes(y);
        const size_t longer = std::max(xb.size(), yb.size());
        // The shorter number is padded with zero bytes at its high end, so that the loop can
        // combine the two byte by byte. OR and XOR then keep the upper bytes of the longer number,
        // and AND clears them.
        xb.resize(longer);
        yb.resize(longer);
        std::vector<unsigned char> andB(longer), orB(longer), xorB(longer);
        for (size_t k = 0; k < longer; k++) {
            andB[k] = xb[k] & yb[k];
            orB[k] = xb[k] | yb[k];
            xorB[k] = xb[k] ^ yb[k];
        }
        // The expected bytes may end in zeros, for instance when XOR cancels the top bytes.
        // Passing them through BigInteger and leBytes trims them to the same form as the actual
        // result.
        auto fromLe = [](const std::vector<unsigned char>& v) {
            return leBytes(bigIntegerFromBytes(v.data(), (unsigned)v.size(), BigInteger::positive).getMagnitude());
        };
        EXPECT_EQ(leBytes(x & y), fromLe(andB));
        EXPECT_EQ(leBytes(x | y), fromLe(orB));
        EXPECT_EQ(leBytes(x ^ y), fromLe(xorB));
        // The results are normalised: equal values compare equal block by block.
        EXPECT_TRUE((x ^ x) == BigUnsigned());
    }
}

TEST(BigIntegerDifferential, TextConversionsMatch)
{
    RandomValues values(4242);
    for (int i = 0; i < 200; i++) {
        const Pair a = values.next();
        const std::string dec = BigIntegerToString(a.ours);
        // Botan writes the magnitude only.
        EXPECT_EQ(dec, std::string(a.theirs.is_negative() ? "-" : "") + a.theirs.to_dec_string());
        // Parsing has to bring back the sign as well as the magnitude.
        EXPECT_EQ(StringToBigInteger(dec), a.ours);

        std::ostringstream hex;
        hex << std::hex << std::showbase << a.ours;
        std::ostringstream botanHex;
        // Botan writes an even number of digits; ours has no leading zero.
        std::string theirs = a.theirs.is_zero() ? "0" : Botan::BigInt(a.theirs.abs()).to_hex_string();
        // Removes the leading zero but keeps at least one digit. "0F" has its first other digit at
        // index 1 and becomes "F"; "0" has none, so the limit size - 1 = 0 erases nothing.
        theirs.erase(0, std::min(theirs.find_first_not_of('0'), theirs.size() - 1));
        // The minus sign comes before the prefix, so -255 is written as -0xFF.
        EXPECT_EQ(hex.str(), std::string(a.theirs.is_negative() ? "-" : "") + "0x" + theirs);

        // small(35) gives 0 to 34, so the base runs from 2 to 36, the whole range that the text
        // form supports.
        const BigUnsignedInABase::Base base = BigUnsignedInABase::Base(2 + values.small(35));
        const BigUnsignedInABase digits(a.ours.getMagnitude(), base);
        const std::string text = std::string(digits);
        EXPECT_EQ(BigUnsigned(BigUnsignedInABase(text, base)), a.ours.getMagnitude()) << "base " << base;
        // Converts back from the digits directly. If this holds and the line above fails, the
        // fault lies in writing or parsing the text.
        EXPECT_EQ(BigUnsigned(digits), a.ours.getMagnitude());
    }
}

TEST(BigIntegerBytes, ReadsLeastSignificantByteFirst)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    const BigInteger x = bigIntegerFromBytes(bytes, 5, BigInteger::positive);
    // Five bytes need a second block that is filled only in part. The assertion stops the test
    // before a missing block 1 could be read.
    ASSERT_EQ(x.getLength(), 2u);
    EXPECT_EQ(x.getBlock(0), 0x04030201u);
    EXPECT_EQ(x.getBlock(1), 0x05u);
    EXPECT_EQ(BigIntegerToString(x), "21542142465");  // 0x0504030201

    const unsigned char zeros[] = {0, 0, 0, 0, 0, 0};
    const BigInteger z = bigIntegerFromBytes(zeros, 6, BigInteger::positive);
    // Positive was asked for, but a zero magnitude takes the sign zero, and its zero bytes leave
    // no blocks behind.
    EXPECT_EQ(z.getSign(), BigInteger::zero);
    EXPECT_EQ(z.getLength(), 0u);
}

TEST(BigIntegerText, ParsingAndFormatting)
{
    EXPECT_EQ(StringToBigInteger("-0").getSign(), BigInteger::zero);
    EXPECT_EQ(StringToBigInteger("+12"), BigInteger(12));
    EXPECT_EQ(StringToBigInteger("-123456789012345678901234567890").getSign(), BigInteger::negative);
    EXPECT_TRUE(StringToBigUnsigned("").isZero());
    const std::string badSymbol =
        "BigUnsignedInABase(std::string, Base): Bad symbol in input.  Only 0-9, A-Z, a-z are accepted.";
    const std::string tooLarge =
        "BigUnsignedInABase::BigUnsignedInABase(const Digit *, Index, Base): A digit is too "
        "large for the specified base";
    // A space is no digit symbol in any base. The letters in the next two cases are valid symbols,
    // x standing for 33 and f for 15, but too large for base 10, hence the other message.
    EXPECT_EQ(thrownText([] { StringToBigInteger("1 2"); }), badSymbol);
    EXPECT_EQ(thrownText([] { StringToBigInteger("1x"); }), tooLarge);
    EXPECT_EQ(thrownText([] { StringToBigInteger("ff"); }), tooLarge);
    EXPECT_EQ(BigUnsigned(BigUnsignedInABase("ff", 16)), BigUnsigned(255));
    // Upper and lower case count the same: both letters stand for 35, giving 35 * 36 + 35 = 1295.
    EXPECT_EQ(BigUnsigned(BigUnsignedInABase("zZ", 36)), BigUnsigned(35 * 36 + 35));

    EXPECT_EQ(BigIntegerToString(BigInteger(-255)), "-255");
    EXPECT_EQ(BigIntegerToString(BigInteger()), "0");
    std::ostringstream hex;
    hex << std::hex << std::showbase << BigUnsigned(255);
    EXPECT_EQ(hex.str(), "0xFF");
    std::ostringstream oct;
    oct << std::oct << std::showbase << BigUnsigned(8);
    EXPECT_EQ(oct.str(), "010");
    std::ostringstream none;
    // Clears the dec flag that a new stream has set, so that no base is selected at all.
    none.flags(std::ios_base::fmtflags(0));
    EXPECT_EQ(thrownText([&] { none << BigUnsigned(1); }),
              "std::ostream << BigUnsigned: Could not determine the desired base from output-stream flags");

    const std::string over36 =
        " The default string conversion routines use the symbol set 0-9, A-Z and therefore support only up to base 36. "
        " "
        "You tried a conversion with a base over 36; write your own string conversion routine.";
    EXPECT_EQ(thrownText([] { BigUnsignedInABase("1", 37); }), "BigUnsignedInABase(std::string, Base):" + over36);
    // A number can hold digits in base 40; only turning it into text fails. The check looks at the
    // base, not at the digits, since the single digit 5 would have a symbol.
    EXPECT_EQ(thrownText([] { (void)std::string(BigUnsignedInABase(BigUnsigned(5), 40)); }),
              "BigUnsignedInABase ==> std::string:" + over36);
    EXPECT_EQ(thrownText([] { BigUnsignedInABase(BigUnsigned(5), 1); }),
              "BigUnsignedInABase(BigUnsigned, Base): The base must be at least 2");
    const BigUnsignedInABase::Digit digits[] = {1, 7};
    // The digit 7 would be too large for base 1 as well, so this also fixes the order: the base is
    // checked before the digits.
    EXPECT_EQ(thrownText([&] { BigUnsignedInABase(digits, 2, 1); }),
              "BigUnsignedInABase::BigUnsignedInABase(const Digit *, Index, Base): The base must be at least 2");
    EXPECT_EQ(thrownText([&] { BigUnsignedInABase(digits, 2, 7); }), tooLarge);
    // Digits are stored least significant first, so the two zeros are leading ones and are
    // dropped, leaving the value 3.
    const BigUnsignedInABase::Digit padded[] = {3, 0, 0};
    EXPECT_EQ(BigUnsignedInABase(padded, 3, 10).getLength(), 1u);
}

TEST(BigIntegerDivision, FloorDivisionTable)
{
    // Each row satisfies a = q * b + r, with r either zero or of the same sign as b: 7 / -2 gives
    // -4 * -2 - 1 = 7. The row with b = 0 keeps the dividend as remainder.
    struct Case {
        int a, b, q, r;
    } cases[] = {{-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {7, 2, 3, 1},
                 {7, 0, 0, 7},   {0, 5, 0, 0},    {-6, 3, -2, 0},  {6, -3, -2, 0}};
    for (const Case& c : cases) {
        // q starts from an unrelated value, so a quotient that is never written shows up, above
        // all in the rows that expect 0.
        BigInteger r(c.a), q(123);
        r.divideWithRemainder(BigInteger(c.b), q);
        EXPECT_EQ(q.toInt32(), c.q) << c.a << "/" << c.b;
        EXPECT_EQ(r.toInt32(), c.r) << c.a << "%" << c.b;
        EXPECT_EQ(q.isZero(), q.getSign() == BigInteger::zero);
        EXPECT_EQ(r.isZero(), r.getSign() == BigInteger::zero);
    }
    BigInteger x(5);
    // The first variable holds the remainder on return, so the quotient needs another one; passing
    // the same variable is refused.
    EXPECT_EQ(thrownText([&] { x.divideWithRemainder(BigInteger(2), x); }),
              "BigInteger::divideWithRemainder: Cannot write quotient and remainder into the same variable");
    BigUnsigned u(5);
    EXPECT_EQ(thrownText([&] { u.divideWithRemainder(BigUnsigned(2), u); }),
              "BigUnsigned::divideWithRemainder: Cannot write quotient and remainder into the same variable");
}

TEST(BigIntegerErrors, UnsignedConversionsAndLimits)
{
    BigUnsigned result(99);
    EXPECT_EQ(thrownText([&] { result.subtract(BigUnsigned(5), BigUnsigned(7)); }),
              "BigUnsigned::subtract: Negative result in unsigned calculation");
    // The failed subtraction does not keep the old 99: the destination is left as zero.
    EXPECT_TRUE(result.isZero());
    BigUnsigned shorter(1u);
    // Here the number taken away needs two blocks and the other only one, whereas the pair above
    // had equal lengths.
    EXPECT_EQ(thrownText([&] { shorter.subtract(BigUnsigned(1), BigUnsigned(1ul << 40)); }),
              "BigUnsigned::subtract: Negative result in unsigned calculation");
    BigUnsigned zero;
    EXPECT_EQ(thrownText([&] { --zero; }), "BigUnsigned::operator --(): Cannot decrement an unsigned zero");
    EXPECT_EQ(thrownText([] { BigUnsigned(-1); }),
              "BigUnsigned constructor: Cannot construct a BigUnsigned from a negative number");
    EXPECT_EQ(thrownText([] { BigUnsigned(short(-1)); }),
              "BigUnsigned constructor: Cannot construct a BigUnsigned from a negative number");

    // Which text appears depends on whether the narrowed value converts back to the same block.
    // 0xFFFF8000 as a short is -32768, which converts back to 0xFFFF8000, so only its sign shows
    // the overflow. 32768 also becomes -32768, but that converts back to 0xFFFF8000, a different
    // number, and gives the other text.
    const std::string tooBigTemplate = "BigUnsigned::to<Primitive>: Value is too big to fit in the requested type";
    const std::string tooBigSigned = "BigUnsigned::to(Primitive): Value is too big to fit in the requested type";
    EXPECT_EQ(thrownText([] { BigUnsigned(2147483648u).toInt32(); }), tooBigSigned);
    EXPECT_EQ(thrownText([] { BigUnsigned(1ul << 32).toInt32(); }), tooBigTemplate);
    EXPECT_EQ(thrownText([] { BigUnsigned(1ul << 32).toUint32(); }), tooBigTemplate);
    EXPECT_EQ(thrownText([] { BigUnsigned(65536u).toUint16(); }), tooBigTemplate);
    EXPECT_EQ(thrownText([] { BigUnsigned(0xFFFF8000u).toInt16(); }), tooBigSigned);
    EXPECT_EQ(thrownText([] { BigUnsigned(32768u).toInt16(); }), tooBigTemplate);
    EXPECT_EQ(BigUnsigned(2147483647u).toInt32(), 2147483647);
    EXPECT_EQ(BigUnsigned(65535u).toUint16(), 65535);
    EXPECT_EQ(BigUnsigned(32767u).toInt16(), 32767);
    EXPECT_EQ(BigUnsigned().toUint32(), 0u);

    BigUnsigned two(2u);
    // A negative amount is shifted the other way by its absolute value, but INT_MIN has no
    // positive counterpart in an int, so it is refused in both directions.
    EXPECT_EQ(thrownText([&] { two.bitShiftLeft(two, INT_MIN); }),
              "BigUnsigned::bitShiftLeft: Pathological shift amount not implemented");
    EXPECT_EQ(thrownText([&] { two.bitShiftRight(two, INT_MIN); }),
              "BigUnsigned::bitShiftRight: Pathological shift amount not implemented");
    const BigUnsigned twoBlocks(0x1234567800000001ul);
    // The value fills two 32-bit blocks, so a shift by exactly 64 is the first one that must leave
    // nothing.
    EXPECT_TRUE((twoBlocks >> 64).isZero());
    EXPECT_TRUE((twoBlocks >> 1000).isZero());
    EXPECT_EQ(twoBlocks >> -1, twoBlocks + twoBlocks);
    EXPECT_TRUE((BigUnsigned() << 100).isZero());
    // Shifting zero must not create zero blocks, or it would no longer equal a default-constructed
    // zero.
    EXPECT_EQ((BigUnsigned() << 100).getLength(), 0u);
}

TEST(BigIntegerErrors, SignedConversionsAndSigns)
{
    EXPECT_EQ(BigInteger(short(-32768)).toInt16(), -32768);
    EXPECT_EQ(BigInteger(INT_MIN).toInt32(), INT_MIN);
    // The magnitude 2147483648 does not fit in an int, so negating INT_MIN as an int would
    // overflow; the constructor has to form it as unsigned.
    EXPECT_EQ(BigInteger(INT_MIN).getMagnitude(), BigUnsigned(2147483648u));
    const std::string tooBig = "BigInteger::to<Primitive>: Value is too big to fit in the requested type";
    // 32768 and -32769 each lie one step outside the range of a short, while -32768, checked
    // above, is its lowest value.
    EXPECT_EQ(thrownText([] { BigInteger(32768).toInt16(); }), tooBig);
    EXPECT_EQ(thrownText([] { BigInteger(-32769).toInt16(); }), tooBig);
    // This has the same magnitude as INT_MIN, which does convert, so the sign has to take part in
    // the decision.
    EXPECT_EQ(thrownText([] { BigInteger(2147483648u).toInt32(); }), tooBig);
    EXPECT_EQ(thrownText([] { BigInteger(-1).toUint32(); }),
              "BigInteger::to<Primitive>: Cannot convert a negative integer to an unsigned type");
    EXPECT_EQ(thrownText([] { BigInteger(-1).toUint16(); }),
              "BigInteger::to<Primitive>: Cannot convert a negative integer to an unsigned type");
    // For a value that is not negative the message is that of BigUnsigned, unlike the signed cases
    // above.
    EXPECT_EQ(thrownText([] { BigInteger(70000).toUint16(); }),
              "BigUnsigned::to<Primitive>: Value is too big to fit in the requested type");

    // Blocks are given least significant first, so this is the value 5 with a leading zero block,
    // which has to be trimmed.
    const BigUnsigned::Blk blocks[] = {5, 0};
    EXPECT_EQ(thrownText([&] { BigInteger(blocks, 2, BigInteger::Sign(2)); }),
              "BigInteger::BigInteger(const Blk *, Index, Sign): Invalid sign");
    EXPECT_EQ(thrownText([&] { BigInteger(blocks, 2, BigInteger::zero); }),
              "BigInteger::BigInteger(const Blk *, Index, Sign): Cannot use a sign of zero with a nonzero magnitude");
    EXPECT_EQ(thrownText([] { BigInteger(BigUnsigned(3), BigInteger::Sign(2)); }),
              "BigInteger::BigInteger(const BigUnsigned &, Sign): Invalid sign");
    EXPECT_EQ(thrownText([] { BigInteger(BigUnsigned(3), BigInteger::zero); }),
              "BigInteger::BigInteger(const BigUnsigned &, Sign): Cannot use a sign of zero with a nonzero magnitude");
    const BigInteger fromBlocks(blocks, 2, BigInteger::negative);
    EXPECT_EQ(fromBlocks.getLength(), 1u);  // normalised
    // A zero magnitude accepts any valid sign and becomes zero, whereas the sign zero with a
    // nonzero magnitude was refused above.
    EXPECT_EQ(BigInteger(BigUnsigned(), BigInteger::negative).getSign(), BigInteger::zero);

    // Steps across zero in both directions, where the sign has to change together with the
    // magnitude: -1, 0, -1, -2.
    BigInteger v(-1);
    ++v;
    EXPECT_EQ(v.getSign(), BigInteger::zero);
    --v;
    --v;
    EXPECT_EQ(v.toInt32(), -2);
    BigInteger w(1);
    --w;
    EXPECT_EQ(w.getSign(), BigInteger::zero);
    EXPECT_EQ((-BigInteger(7)).toInt32(), -7);
}

TEST(BigIntegerStorage, CapacityAndBlockEdits)
{
    BigUnsigned x;
    EXPECT_EQ(x.getCapacity(), 0u);
    // Writing past the end grows the number to four blocks and has to fill the ones in between
    // with zero.
    x.setBlock(3, 7);
    EXPECT_EQ(x.getLength(), 4u);
    EXPECT_EQ(x.getBlock(1), 0u);
    // Clearing the top block leaves only zero blocks, so the length must shrink past all of them
    // and not just by one.
    x.setBlock(3, 0);
    EXPECT_TRUE(x.isZero());
    // Bit 33 is bit 1 of block 1, as 33 = 32 + 1, so setting it on a zero value has to create two
    // blocks.
    x.setBit(33, true);
    EXPECT_EQ(x, BigUnsigned(1ul << 33));
    EXPECT_TRUE(x.getBit(33));
    x.setBit(33, false);
    EXPECT_TRUE(x.isZero());

    BigUnsigned big(0xFFFFFFFFFFFFFFFFul);
    // The carry runs through both full blocks into a new third one; the decrement borrows back
    // through them and must drop that block again.
    ++big;
    EXPECT_EQ(big.getLength(), 3u);
    --big;
    EXPECT_EQ(big, BigUnsigned(0xFFFFFFFFFFFFFFFFul));

    // Copies hold exactly the source's length.
    BigUnsigned wide(0xFFFFFFFFFFFFFFFFul);
    // Leaves 0xFFFFFFFF, a single block, in a variable that held two. The copy is sized by the
    // length that is left.
    wide.subtract(wide, BigUnsigned(0xFFFFFFFF00000000ul));
    const BigUnsigned copy(wide);
    EXPECT_EQ(copy.getCapacity(), 1u);
}
