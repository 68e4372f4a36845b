/*
 * Checks the text forms of BigInteger and the search key built from a CertificateInfo. Hex text is
 * written with the most significant byte first, while the raw bytes and their Base64 start with
 * the least significant one. Null Base64 and hex digits without separators read as 0 and raise no
 * error. toSearchKey takes its serial number from the same spaced hex form and replaces what the
 * key held before.
 */
#include <gtest/gtest.h>

#include "crypto/BigIntegerUtils.h"
#include "signing/BigIntegerText.h"
#include "signing/CertificateInfoSearchKey.h"

namespace {

BigInteger fromDecimal(const std::string& s)
{
    return StringToBigInteger(s);
}

}  // namespace

TEST(BigIntegerText, HexBytesAndBase64)
{
    // 511 is 0x01FF: the hex text is "01 ff", the bytes are FF 01, and their Base64 is "/wE=".
    // Zero has no bytes at all, so its three forms are empty.
    const struct {
        std::string decimal;
        std::string hex;
        std::vector<unsigned char> bytes;
        std::string base64;
    } cases[] = {
        {"0", "", {}, ""},
        {"1", "01", {0x01}, "AQ=="},
        {"511", "01 ff", {0xFF, 0x01}, "/wE="},
        {"256", "01 00", {0x00, 0x01}, "AAE="},
        {"65536", "01 00 00", {0x00, 0x00, 0x01}, "AAAB"},
        {"4294967296", "01 00 00 00 00", {0x00, 0x00, 0x00, 0x00, 0x01}, "AAAAAAE="},  // two blocks
        {"-511", "01 ff", {0xFF, 0x01}, "/wE="},                                       // the sign is not shown
        {"340282366920938463463374607431768211455", "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff",
         std::vector<unsigned char>(16, 0xFF), "/////////////////////w=="},
    };
    for (const auto& c : cases) {
        const BigInteger value = fromDecimal(c.decimal);
        EXPECT_EQ(bigIntegerToHex(value), c.hex) << c.decimal;
        EXPECT_EQ(bigIntegerToBytes(value), c.bytes) << c.decimal;
        // The old content must be replaced; for zero the expected result is an empty string, which
        // appending would not give.
        std::string b64 = "junk";
        bigIntegerToBase64(value, b64);
        EXPECT_EQ(b64, c.base64) << c.decimal;
        // The text of -511 equals that of 511, so reading it back cannot return the negative
        // input.
        if (c.decimal[0] != '-') {
            EXPECT_EQ(BigIntegerToString(hexToBigInteger(c.hex)), c.decimal);
            EXPECT_EQ(BigIntegerToString(base64ToBigInteger(c.base64.c_str())), c.decimal);
        }
    }
    EXPECT_EQ(BigIntegerToString(hexToBigInteger("01FF")), "0");  // compact form does not parse
    EXPECT_EQ(BigIntegerToString(hexToBigInteger("01:FF")), "511");
    EXPECT_EQ(BigIntegerToString(base64ToBigInteger(nullptr)), "0");
}

TEST(BigIntegerText, SearchKey)
{
    const std::string hash20 = "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 01 02 03 04";
    CertificateInfo d;
    d.certHash = hash20;
    d.serialNumber = "01 ff";
    d.subject = "Jana Novak";
    d.issuer = "Test CA";
    d.issuerDN = "CN=Test CA, O=Torvex";
    CertificateSearchKey key;
    key.subject = "stale";
    toSearchKey(d, key);
    EXPECT_EQ(key.subject, "Jana Novak");
    // With both issuer and issuerDN filled, the distinguished name wins; subject is used above
    // because subjectDN is still empty.
    EXPECT_EQ(key.issuer, "CN=Test CA, O=Torvex");
    ASSERT_EQ(key.hash.size(), 20u);
    EXPECT_EQ(key.hash[10], 0xAA);
    EXPECT_EQ(BigIntegerToString(key.serialNumber), "511");

    // The 40 digits without blanks are not a thumbprint; an empty filter resets everything.
    d.certHash = "00112233445566778899aabbccddeeff01020304";
    d.subjectDN = "CN=Jana Novak";
    toSearchKey(d, key);
    EXPECT_TRUE(key.hash.empty());
    EXPECT_EQ(key.subject, "CN=Jana Novak");
    toSearchKey(CertificateInfo(), key);
    EXPECT_TRUE(key.subject.empty() && key.issuer.empty() && key.hash.empty());
    EXPECT_EQ(BigIntegerToString(key.serialNumber), "0");
}
