#include "platform/keys/PrivateKey.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <fstream>

#include "platform/keys/FileKey.h"
#include "platform/keys/TokenKey.h"

namespace Platform {
namespace Keys {

namespace {
std::string opensslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}
}  // namespace

bool PrivateKey::signDigest(int mdNid, const unsigned char* digest, size_t length,
                            std::vector<unsigned char>& signature, std::string* error) const
{
    signature.clear();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(evp(), nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0;
    const int id = baseId();
    if (ok && id == EVP_PKEY_RSA)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    if (ok && mdNid != NID_undef) {
        const EVP_MD* md = EVP_get_digestbynid(mdNid);
        ok = md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx, md) > 0;
    }
    size_t size = 0;
    if (ok)
        ok = EVP_PKEY_sign(ctx, nullptr, &size, digest, length) > 0;
    std::vector<unsigned char> out(size);
    if (ok)
        ok = EVP_PKEY_sign(ctx, out.data(), &size, digest, length) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        if (error)
            *error = "signing failed: " + opensslError();
        return false;
    }
    out.resize(size);
    if (id == EVP_PKEY_EC) {
        const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(evp());
        const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
        const size_t half = group ? (size_t(EC_GROUP_order_bits(group)) + 7) / 8 : 0;
        signature = ecdsaDerToRaw(out, half);
        if (signature.empty()) {
            if (error)
                *error = "bad ECDSA signature encoding";
            return false;
        }
        return true;
    }
    signature = std::move(out);
    return true;
}

std::vector<unsigned char> ecdsaDerToRaw(const std::vector<unsigned char>& der, size_t half)
{
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
    if (sig == nullptr || half == 0) {
        ECDSA_SIG_free(sig);
        return {};
    }
    std::vector<unsigned char> raw(half * 2);
    const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), int(half)) == int(half) &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + half, int(half)) == int(half);
    ECDSA_SIG_free(sig);
    return ok ? raw : std::vector<unsigned char>();
}

std::vector<unsigned char> ecdsaRawToDer(const std::vector<unsigned char>& raw)
{
    if (raw.empty() || raw.size() % 2 != 0)
        return {};
    const int half = int(raw.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* out = nullptr;
    const int len = i2d_ECDSA_SIG(sig, &out);
    std::vector<unsigned char> der;
    if (len > 0)
        der.assign(out, out + len);
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
    return der;
}

bool isTokenReference(const std::string& reference)
{
    return startsWith(reference, "pkcs11:");
}

std::unique_ptr<PrivateKey> openPrivateKey(const std::string& reference, EVP_PKEY* certificateKey,
                                           const PinPrompt& prompt, std::string* error)
{
    if (startsWith(reference, "file:"))
        return FileKey::load(reference.substr(5), prompt, error);
    if (isTokenReference(reference))
        return TokenKey::open(reference, certificateKey, prompt, error);
    if (error)
        *error = reference.empty() ? "no private key" : "unknown key reference";
    return nullptr;
}

bool keyAvailable(const std::string& reference)
{
    if (startsWith(reference, "file:")) {
        std::ifstream in(reference.substr(5), std::ios::binary);
        return bool(in);
    }
    if (isTokenReference(reference))
        return TokenKey::tokenPresent(reference);
    return false;
}

}  // namespace Keys
}  // namespace Platform
