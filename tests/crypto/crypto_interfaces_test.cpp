// The shared parts of the crypto interfaces: status text, public-key comparison, the
// pre-computed hash and the platform registry.
#include <gtest/gtest.h>

#include "crypto/BigIntegerUtils.h"
#include "crypto/Certificate.h"
#include "crypto/CryptoException.h"
#include "crypto/PlatformRegistry.h"
#include "crypto/PrecalculatedHash.h"
#include "crypto/PublicKeyDSS.h"
#include "crypto/PublicKeyECDSA.h"
#include "crypto/PublicKeyRSA.h"

// These tests pin down small value-level behaviours of the crypto classes with constants built in
// place, so they need no certificate, key file or token. The registry test is the one that touches
// state outliving it, and it restores that state itself.
TEST(CryptoInterfaces, StatusTextFromCheckResults)
{
    // The first two characters come from the first two arguments and the fourth from the third
    // argument, while the third character is X in all four cases. A result of 0 prints 1, 1 prints
    // 0 and 2 prints X, so (0, 1, 2) gives "10XX".
    EXPECT_EQ(Crypto::Certificate::BuildStatusText(2, 2, 2), "XXXX");
    EXPECT_EQ(Crypto::Certificate::BuildStatusText(0, 1, 2), "10XX");
    EXPECT_EQ(Crypto::Certificate::BuildStatusText(1, 0, 0), "01X1");
    EXPECT_EQ(Crypto::Certificate::BuildStatusText(2, 2, 1), "XXX0");
}

TEST(CryptoInterfaces, PublicKeysCompareByTypeAndValue)
{
    const unsigned char modulus[] = {0xC3, 0x01, 0x02, 0x03};
    const unsigned char otherModulus[] = {0xC3, 0x01, 0x02, 0x04};
    const BigInteger n = bigIntegerFromBytes(modulus, 4, BigInteger::positive);
    const BigInteger n2 = bigIntegerFromBytes(otherModulus, 4, BigInteger::positive);
    // Against a, key c differs only in the last modulus byte and d only in the exponent, so each
    // part must be compared by itself.
    Crypto::PublicKeyRSA a(n, BigInteger(65537)), b(n, BigInteger(65537)), c(n2, BigInteger(65537)),
        d(n, BigInteger(3));
    EXPECT_TRUE(a.IsEqual(&b));
    EXPECT_FALSE(a.IsEqual(&c));
    EXPECT_FALSE(a.IsEqual(&d));
    EXPECT_FALSE(a.IsEqual(nullptr));

    Crypto::PublicKeyDSS p(1, 2, 3, 4), q(1, 2, 3, 4), r(1, 2, 3, 5);
    EXPECT_TRUE(p.IsEqual(&q));
    EXPECT_FALSE(p.IsEqual(&r));
    EXPECT_FALSE(p.IsEqual(&a));
    EXPECT_FALSE(a.IsEqual(&p));

    // Against e, g has a shorter point and h only another curve name. Two default-made keys count
    // as equal.
    Crypto::PublicKeyECDSA e("prime256v1", {4, 1, 2}), f("prime256v1", {4, 1, 2}), g("prime256v1", {4, 1}),
        h("secp384r1", {4, 1, 2}), empty1, empty2;
    EXPECT_TRUE(e.IsEqual(&f));
    EXPECT_FALSE(e.IsEqual(&g));
    EXPECT_FALSE(e.IsEqual(&h));
    EXPECT_TRUE(empty1.IsEqual(&empty2));
    EXPECT_FALSE(e.IsEqual(&a));
}

TEST(CryptoInterfaces, PrecalculatedHashKeepsItsDigest)
{
    const std::vector<unsigned char> digest = {1, 2, 3, 4};
    Crypto::PrecalculatedHash hash(4, digest);
    // Neither more input nor a reset may disturb the stored digest.
    hash.Update(digest.data(), 4);
    hash.Reset();
    EXPECT_EQ(hash.GetData(), digest);
    EXPECT_EQ(hash.hashType, 4);
}

TEST(CryptoInterfaces, ExceptionCarriesCodeAndText)
{
    try {
        throw Crypto::Exception(-4, "could not get private key from certificate");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "could not get private key from certificate");
        EXPECT_EQ(dynamic_cast<const Crypto::Exception&>(e).code, -4);
    }
}

TEST(CryptoInterfaces, PlatformRegistryByStoreNumber)
{
    // The address is never dereferenced; the registry only has to hand it back.
    auto* fake = reinterpret_cast<Crypto::Platform*>(0x1000);
    EXPECT_EQ(Crypto::registeredPlatform(7), nullptr);
    Crypto::registerPlatform(7, fake);
    EXPECT_EQ(Crypto::registeredPlatform(7), fake);
    // Registering null empties the slot, so no later lookup can receive the fake address.
    Crypto::registerPlatform(7, nullptr);
    EXPECT_EQ(Crypto::registeredPlatform(7), nullptr);
}
