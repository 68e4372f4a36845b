// The shared OpenSSL plumbing: ECDSA signature conversions against fixed vectors, the texts
// of the error queue, wiping secrets; and the rule that owners of C handles are never copied.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <QByteArray>
#include <type_traits>

#include "crypto/CMSignatureBotan.h"
#include "crypto/CMSignatureCAPI.h"
#include "crypto/HashCAPI.h"
#include "crypto/HashNSS.h"
#include "crypto/WinCNGCryptoKeyECDSA.h"
#include "platform/http/HttpTransfer.h"
#include "platform/keys/FileKey.h"
#include "platform/keys/Pkcs11Module.h"
#include "platform/keys/TokenKey.h"
#include "platform/openssl/OpenSsl.h"
#include "platform/tls/TlsClient.h"

namespace {

// A copy of any of these would free its handle twice.
template <typename T>
constexpr bool notCopyable = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T>;
static_assert(notCopyable<Platform::Keys::FileKey> && notCopyable<Platform::Keys::TokenKey> &&
              notCopyable<Platform::Keys::Pkcs11Module> && notCopyable<Platform::Tls::TlsClient> &&
              notCopyable<Platform::Http::Transfer> && notCopyable<Crypto::HashCAPI> && notCopyable<Crypto::HashNSS> &&
              notCopyable<Crypto::CMSignatureCAPI> && notCopyable<Crypto::CMSignatureBotan> &&
              notCopyable<WinCNGCryptoKeyECDSA> && notCopyable<Platform::OpenSsl::X509Ptr>);
static_assert(std::is_nothrow_move_constructible_v<Platform::OpenSsl::X509Ptr>);

std::vector<unsigned char> hex(const char* text)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string hexOf(const std::vector<unsigned char>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex().toStdString();
}

}  // namespace

TEST(OpenSslToolkit, EcdsaSignatureConversions)
{
    // r||s (with the size of a half) and the DER of the same signature: a value with the top
    // bit set gains a zero byte, leading zero bytes of a value are dropped.
    struct Pair {
        const char* raw;
        size_t half;
        const char* der;
    } pairs[] = {
        {"0102 0304", 2, "3008 020201 02 020203 04"},
        {"8001 0001", 2, "3008 0203008001 020101"},
        {"0000 0000", 2, "3006 020100 020100"},
        {"00ff 7f00", 2, "3008 020200ff 02027f00"},
        {"0000000000000001 00000000000000ff", 8, "3007 020101 020200ff"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.raw);
        EXPECT_EQ(hexOf(Platform::OpenSsl::ecdsaRawToDer(hex(p.raw))), hexOf(hex(p.der)));
        EXPECT_EQ(hexOf(Platform::OpenSsl::ecdsaDerToRaw(hex(p.der), p.half)), hexOf(hex(p.raw)));
    }

    // What is not exactly one signature of the size asked for gives nothing.
    struct Bad {
        const char* what;
        const char* der;
        size_t half;
    } bad[] = {
        {"trailing byte", "3008 020201 02 020203 04 00", 2},
        {"not a sequence", "3108 020201 02 020203 04", 2},
        {"value longer than the half", "3009 0203010203 02020304", 2},
        {"value with a padding zero", "3008 02020001 02020304", 2},
        {"truncated", "3008 020201 02 020203", 2},
        {"half of zero", "3008 020201 02 020203 04", 0},
        {"empty", "", 2},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(hexOf(Platform::OpenSsl::ecdsaDerToRaw(hex(b.der), b.half)), "") << b.what;
    EXPECT_EQ(hexOf(Platform::OpenSsl::ecdsaRawToDer(hex("010203"))), "") << "odd size";
    EXPECT_EQ(hexOf(Platform::OpenSsl::ecdsaRawToDer({})), "") << "empty";
}

TEST(OpenSslToolkit, ErrorTextsAndDecoding)
{
    Platform::OpenSsl::clearErrors();
    EXPECT_EQ(Platform::OpenSsl::takeErrors(), "");
    EXPECT_EQ(Platform::OpenSsl::newestError(), "");

    // Decoders leave no error behind, whatever the input.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
    EXPECT_FALSE(Platform::OpenSsl::certificateFromDer(garbage, sizeof garbage));
    EXPECT_FALSE(Platform::OpenSsl::crlFromDer(garbage, sizeof garbage));
    EXPECT_TRUE(Platform::OpenSsl::certificatesFromPem("no PEM here", 11).empty());
    EXPECT_EQ(ERR_peek_error(), 0u);

    // Two errors: the newest alone without emptying the queue, then all of them, oldest first.
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    const std::string newest = Platform::OpenSsl::newestError();
    EXPECT_NE(newest.find("bad decrypt"), std::string::npos) << newest;
    const std::string all = Platform::OpenSsl::takeErrors();
    EXPECT_LT(all.find("cert already in hash table"), all.find("; ")) << all;
    EXPECT_GT(all.find("bad decrypt"), all.find("; ")) << all;
    EXPECT_EQ(Platform::OpenSsl::takeErrors(), "");
}

TEST(OpenSslToolkit, CleanseWipesTheWholeStorage)
{
    std::string pin = "a rather long pass phrase that lives on the heap";
    const char* storage = pin.data();
    const size_t capacity = pin.capacity();
    pin.resize(4);  // the rest of the old text still sits in the buffer
    Platform::OpenSsl::cleanse(pin);
    EXPECT_TRUE(pin.empty());
    ASSERT_EQ(pin.data(), storage);  // wiped in place, not moved
    EXPECT_EQ(std::string(storage, capacity), std::string(capacity, '\0'));

    std::vector<unsigned char> key(64, 0xAB);
    const unsigned char* keyStorage = key.data();
    {
        std::string secret(100, 'x');
        const char* secretStorage = secret.data();
        {
            const Platform::OpenSsl::CleanseOnExit wipe(secret);
        }
        EXPECT_EQ(std::string(secretStorage, 100), std::string(100, '\0'));
    }
    Platform::OpenSsl::cleanse(key);
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(std::vector<unsigned char>(keyStorage, keyStorage + 64), std::vector<unsigned char>(64, 0));
}
