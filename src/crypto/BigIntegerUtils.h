#pragma once

#include <ostream>
#include <string>

#include "crypto/BigInteger.h"
#include "crypto/BigUnsigned.h"
#include "crypto/BigUnsignedInABase.h"

// Conversions of the big-number types to and from bytes, decimal text and streams.

// Reads the bytes least significant first: block j holds bytes 4j .. 4j+3, byte 4j in its
// lowest bits. Serial numbers are handed in least significant byte first (their true
// value); public-key values are handed in most significant byte first, so the number held
// is the key value with its bytes reversed -- every side that compares keys reads them
// the same way.
BigInteger bigIntegerFromBytes(const unsigned char* bytes, unsigned int length, BigInteger::Sign sign);

std::string BigUnsignedToString(const BigUnsigned& x);
std::string BigIntegerToString(const BigInteger& x);
BigUnsigned StringToBigUnsigned(const std::string& s);
BigInteger StringToBigInteger(const std::string& s);

// Base from the stream's flags: dec 10; else hex 16 ("0x" with showbase); else oct 8
// ("0" with showbase); upper-case digits.
std::ostream& operator<<(std::ostream& os, const BigUnsigned& x);
std::ostream& operator<<(std::ostream& os, const BigInteger& x);
