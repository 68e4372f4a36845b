/*
 * Chooses the key class by the prefix of a reference and signs digests the same way for both
 * classes. signDigest() works only through evp(), so a token key takes part by way of the methods
 * attached to its EVP_PKEY. openPrivateKey() and keyAvailable() accept the same two prefixes.
 */
#include "platform/keys/PrivateKey.h"

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <fstream>

#include "platform/keys/FileKey.h"
#include "platform/keys/TokenKey.h"
#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Keys {

namespace {
bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}
}  // namespace

bool PrivateKey::signDigest(int mdNid, const unsigned char* digest, size_t length,
                            std::vector<unsigned char>& signature, std::string* error) const
{
    // Cleared first, so that a failure leaves no old signature behind.
    signature.clear();
    OpenSsl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(evp(), nullptr));
    bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) > 0;
    const int id = baseId();
    if (ok && id == EVP_PKEY_RSA)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0;
    // With a digest set, RSA signs a DigestInfo that names the algorithm, and length must match
    // the digest's size. With NID_undef the bytes are padded as they are.
    if (ok && mdNid != NID_undef) {
        const EVP_MD* md = EVP_get_digestbynid(mdNid);
        ok = md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0;
    }
    size_t size = 0;
    // The call without a buffer only asks for the largest size. The real signature may be shorter,
    // as DER-encoded ECDSA often is, hence the resize below.
    if (ok)
        ok = EVP_PKEY_sign(ctx.get(), nullptr, &size, digest, length) > 0;
    std::vector<unsigned char> out(size);
    if (ok)
        ok = EVP_PKEY_sign(ctx.get(), out.data(), &size, digest, length) > 0;
    if (!ok) {
        if (error)
            *error = "signing failed: " + OpenSsl::takeErrors();
        return false;
    }
    out.resize(size);
    if (id == EVP_PKEY_EC) {
        const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(evp());
        const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
        // Bytes per half, rounded up: a 256-bit order gives 32, and a 521-bit one (521 + 7) / 8 =
        // 66, so 132 in all.
        const size_t half = group ? (size_t(EC_GROUP_order_bits(group)) + 7) / 8 : 0;
        signature = OpenSsl::ecdsaDerToRaw(out, half);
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
    // Opening the file is the whole test; the content is not decoded and no pass phrase is asked.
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
