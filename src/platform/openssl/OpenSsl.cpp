/*
 * Wraps OpenSSL calls so that results come back as owning handles or byte vectors, and failure as
 * null or empty. The decoding functions clear the thread's error queue before they return, so an
 * expected failure does not show up later in takeErrors. The signature functions convert through
 * an ECDSA_SIG object.
 */
#include "platform/openssl/OpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace Platform {
namespace OpenSsl {

void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}

void freeBytes(unsigned char* bytes)
{
    OPENSSL_free(bytes);
}

// The reference is added before the handle takes the pointer, so the handle's later free balances
// it and the caller keeps its own.
X509Ptr share(X509* certificate)
{
    if (certificate != nullptr)
        X509_up_ref(certificate);
    return X509Ptr(certificate);
}

EvpPkeyPtr share(EVP_PKEY* key)
{
    if (key != nullptr)
        EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

X509Ptr certificateFromDer(const void* der, std::size_t size)
{
    // d2i_X509 moves the pointer it is given past the data it read, so it gets a local copy.
    const auto* p = static_cast<const unsigned char*>(der);
    X509Ptr certificate(der != nullptr ? d2i_X509(nullptr, &p, long(size)) : nullptr);
    ERR_clear_error();
    return certificate;
}

X509CrlPtr crlFromDer(const void* der, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(der);
    X509CrlPtr crl(der != nullptr ? d2i_X509_CRL(nullptr, &p, long(size)) : nullptr);
    ERR_clear_error();
    return crl;
}

std::vector<X509Ptr> certificatesFromPem(const void* pem, std::size_t size)
{
    std::vector<X509Ptr> certificates;
    // The BIO reads the caller's memory in place, which therefore has to stay valid until the loop
    // ends.
    const BioPtr bio(pem != nullptr ? BIO_new_mem_buf(pem, int(size)) : nullptr);
    while (bio) {
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        // A certificate that does not decode ends the loop just as the end of the text does; those
        // read before it are still returned.
        if (!certificate)
            break;
        certificates.push_back(std::move(certificate));
    }
    // The end of the text reads as an error.
    ERR_clear_error();
    return certificates;
}

namespace {
std::string textOf(unsigned long code)
{
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}
}  // namespace

std::string takeErrors()
{
    std::string text;
    unsigned long code;
    // ERR_get_error removes the entry it returns, which both ends the loop and empties the queue.
    while ((code = ERR_get_error()) != 0) {
        if (!text.empty())
            text += "; ";
        text += textOf(code);
    }
    return text;
}

std::string newestError()
{
    const unsigned long code = ERR_peek_last_error();
    return code != 0 ? textOf(code) : std::string();
}

void clearErrors()
{
    ERR_clear_error();
}

std::vector<unsigned char> ecdsaDerToRaw(const std::vector<unsigned char>& der, std::size_t half)
{
    if (der.empty() || half == 0)
        return {};
    const unsigned char* p = der.data();
    EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &p, long(der.size())));
    ERR_clear_error();
    // Anything after the one value makes it another encoding, not this signature.
    if (!signature || p != der.data() + der.size())
        return {};
    // With half = 32 the result has 64 bytes, r in 0 to 31 and s in 32 to 63.
    std::vector<unsigned char> raw(half * 2);
    const int size = int(half);
    // DER integers vary in length, so each value is padded with leading zeros to the fixed width.
    // A value too large for it gives -1 and so an empty result.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), size) != size ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + half, size) != size)
        return {};
    return raw;
}

std::vector<unsigned char> ecdsaRawToDer(const std::vector<unsigned char>& raw)
{
    if (raw.empty() || raw.size() % 2 != 0)
        return {};
    const int half = int(raw.size() / 2);
    EcdsaSigPtr signature(ECDSA_SIG_new());
    BignumPtr r(BN_bin2bn(raw.data(), half, nullptr));
    BignumPtr s(BN_bin2bn(raw.data() + half, half, nullptr));
    // Ownership passes only when ECDSA_SIG_set0 succeeds; on failure the handles still free both
    // values, so they are released only after this test.
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1)
        return {};
    // The signature owns both values now.
    r.release();
    s.release();
    return toDer(signature.get(), i2d_ECDSA_SIG);
}

void cleanse(void* data, std::size_t size)
{
    if (data != nullptr && size > 0)
        OPENSSL_cleanse(data, size);
}

void cleanse(std::string& secret)
{
    // The characters beyond size() once held the secret too, when it was longer.
    secret.resize(secret.capacity());
    // The resize to capacity does not reallocate, so this overwrites the storage that held the
    // secret and not a fresh copy.
    cleanse(&secret[0], secret.size());
    secret.clear();
}

void cleanse(std::vector<unsigned char>& secret)
{
    // Growing to the capacity keeps the same storage and brings the bytes beyond the old size
    // within reach of the wipe.
    secret.resize(secret.capacity());
    cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace OpenSsl
}  // namespace Platform
