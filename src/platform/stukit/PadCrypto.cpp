/*
 * Does the key agreement and block encryption behind the encrypted pen reports. One side calls
 * dhPrivateValue() and then dhModExp() twice, for its public value and for the shared key; or the
 * host makes an RSA pair, the pad wraps a random block with the public half and the host unwraps
 * it. Either way the result is a 16-byte key for aesBlock(). OpenSSL objects sit in owning
 * handles, so a throw frees them.
 */
#include "platform/stukit/PadCrypto.h"

#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <string>

namespace Platform {
namespace StuKit {

namespace {

using CipherCtxPtr = OpenSsl::Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using BnCtxPtr = OpenSsl::Handle<BN_CTX, BN_CTX_free>;

[[noreturn]] void fail(const char* what)
{
    const std::string reason = OpenSsl::takeErrors();
    throw std::runtime_error(std::string(what) + (reason.empty() ? std::string() : ": " + reason));
}

OpenSsl::BignumPtr toBignum(const Block& value)
{
    OpenSsl::BignumPtr n(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
    if (!n)
        fail("BN_bin2bn");
    return n;
}

// Pads with leading zero bytes up to 16, so the number 2 becomes fifteen zeros and 0x02; a number
// wider than 16 bytes throws.
Block toBlock(const BIGNUM* n)
{
    Block out{};
    if (BN_bn2binpad(n, out.data(), static_cast<int>(out.size())) < 0)
        fail("BN_bn2binpad");
    return out;
}

}  // namespace

void aesBlock(const Block& key, std::uint8_t block[16], bool encrypt)
{
    // Padding is off because the input is exactly one block: with it, encryption would give 32
    // bytes and decryption would take the last bytes for padding.
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        fail("AES set-up");
    std::uint8_t out[32];
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written, block, 16) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1 || written + last != 16)
        fail("AES block");
    std::copy(out, out + 16, block);
    OPENSSL_cleanse(out, sizeof(out));
}

Block dhPrivateValue(const Block& prime)
{
    const OpenSsl::BignumPtr p = toBignum(prime);
    OpenSsl::BignumPtr x(BN_new());
    // 2 .. p-2, so that neither value is trivial.
    OpenSsl::BignumPtr range(BN_dup(p.get()));
    // BN_rand_range() yields 0 to range-1: for p = 23 the range is 20, the draw 0 to 19, and
    // adding 2 gives 2 to 21.
    if (!x || !range || !BN_sub_word(range.get(), 3) || !BN_rand_range(x.get(), range.get()) ||
        !BN_add_word(x.get(), 2))
        fail("DH private value");
    return toBlock(x.get());
}

// Serves for public and shared values alike. With prime 23 and base 5, the private values 6 and 15
// give the public values 8 and 19, and 19^6 and 8^15 both leave 2.
Block dhModExp(const Block& base, const Block& exponent, const Block& prime)
{
    const OpenSsl::BignumPtr b = toBignum(base);
    const OpenSsl::BignumPtr e = toBignum(exponent);
    const OpenSsl::BignumPtr p = toBignum(prime);
    if (BN_is_zero(p.get()))
        throw std::runtime_error("DH: the prime is zero");
    OpenSsl::BignumPtr r(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    if (!r || !ctx || !BN_mod_exp(r.get(), b.get(), e.get(), p.get(), ctx.get()))
        fail("DH exponentiation");
    return toBlock(r.get());
}

Block dhBase(std::uint16_t base)
{
    Block out{};
    out[14] = static_cast<std::uint8_t>(base >> 8);
    out[15] = static_cast<std::uint8_t>(base & 0xff);
    return out;
}

OpenSsl::EvpPkeyPtr rsaGenerate()
{
    OpenSsl::EvpPkeyPtr key(EVP_RSA_gen(1024));
    if (!key)
        fail("RSA key generation");
    return key;
}

std::vector<std::uint8_t> rsaPublicDer(EVP_PKEY* key)
{
    std::vector<std::uint8_t> der = OpenSsl::toDer(key, i2d_PUBKEY);
    if (der.empty())
        fail("RSA public key");
    return der;
}

std::vector<std::uint8_t> rsaWrap(const std::vector<std::uint8_t>& publicDer, const Block& key)
{
    // d2i_PUBKEY() moves the pointer it is given forward, so it gets a separate one.
    const unsigned char* in = publicDer.data();
    OpenSsl::EvpPkeyPtr pub(d2i_PUBKEY(nullptr, &in, static_cast<long>(publicDer.size())));
    if (!pub || EVP_PKEY_get_base_id(pub.get()) != EVP_PKEY_RSA)
        fail("RSA public key (not an RSA key)");
    OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pub.get(), nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, key.data(), key.size()) != 1)
        fail("RSA wrap");
    // The first call only reported the room needed; the second writes the data and sets the real
    // length.
    std::vector<std::uint8_t> out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, key.data(), key.size()) != 1)
        fail("RSA wrap");
    out.resize(length);
    return out;
}

Block rsaUnwrap(EVP_PKEY* key, const std::vector<std::uint8_t>& wrapped)
{
    OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, wrapped.data(), wrapped.size()) != 1)
        fail("RSA unwrap");
    // Here the first length is an upper bound, the plaintext being shorter than the RSA block, so
    // the 16-byte check has to wait for the second call.
    std::vector<std::uint8_t> plain(length);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, wrapped.data(), wrapped.size()) != 1)
        fail("RSA unwrap");
    if (length != 16) {
        OpenSsl::cleanse(plain);
        throw std::runtime_error("RSA unwrap: the key is not 16 bytes");
    }
    Block out{};
    std::copy(plain.begin(), plain.begin() + 16, out.begin());
    OpenSsl::cleanse(plain);
    return out;
}

Block randomBlock()
{
    Block out{};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        fail("RAND_bytes");
    return out;
}

}  // namespace StuKit
}  // namespace Platform
