#pragma once

#include <string>
#include <vector>

#include "crypto/BigInteger.h"

// Big integers as text and bytes: the separated hexadecimal form of serial numbers, the
// least-significant-first byte form and the Base64 key values of XML key information.

// "01 ff": the magnitude, most significant byte first, without leading zero bytes; zero
// gives empty text. The sign is not shown.
std::string bigIntegerToHex(const BigInteger& value);

// The separated form read as a positive number; text that does not parse gives zero.
BigInteger hexToBigInteger(const std::string& text);

// The magnitude least significant byte first, without the zero bytes at the high end (at
// least one byte when there is any block); zero gives no bytes.
std::vector<unsigned char> bigIntegerToBytes(const BigInteger& value);

// Base64 (one line) of bigIntegerToBytes.
void bigIntegerToBase64(const BigInteger& value, std::string& out);

// Base64 text decoded and read least significant byte first, positive; null gives zero.
BigInteger base64ToBigInteger(const char* text);
