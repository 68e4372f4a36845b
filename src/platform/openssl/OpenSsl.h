#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The plumbing every user of OpenSSL in the program shares:
// - owning handles for the OpenSSL objects in use: move-only, null-safe, freed with the
//   object's own free function (a handle that shares an object takes its own reference);
// - DER encoding of any object with an i2d function, DER decoding of certificates and CRLs;
// - the texts of OpenSSL's per-thread error queue;
// - ECDSA signatures between DER (ECDSA-Sig-Value) and the raw r||s form;
// - wiping secrets (PINs, pass phrases, key bytes) so that the compiler cannot drop it.
namespace Platform {
namespace OpenSsl {

// Calls the free function given as template argument; its return value, if any, is dropped.
template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* object) const
    {
        Free(object);
    }
};

template <typename T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

void freeX509Stack(STACK_OF(X509) * stack);  // the certificates and the stack
void freeBytes(unsigned char* bytes);        // memory OpenSSL allocated (OPENSSL_free)

using Asn1IntegerPtr = Handle<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1ObjectPtr = Handle<ASN1_OBJECT, ASN1_OBJECT_free>;
using BignumPtr = Handle<BIGNUM, BN_free>;
using BioPtr = Handle<BIO, BIO_free_all>;
using BytesPtr = Handle<unsigned char, freeBytes>;
using CmsPtr = Handle<CMS_ContentInfo, CMS_ContentInfo_free>;
using CrlDistPointsPtr = Handle<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using EcdsaSigPtr = Handle<ECDSA_SIG, ECDSA_SIG_free>;
using EvpMdCtxPtr = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpPkeyCtxPtr = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpPkeyPtr = Handle<EVP_PKEY, EVP_PKEY_free>;
using SslCtxPtr = Handle<SSL_CTX, SSL_CTX_free>;
using SslPtr = Handle<SSL, SSL_free>;
using X509CrlPtr = Handle<X509_CRL, X509_CRL_free>;
using X509ExtensionPtr = Handle<X509_EXTENSION, X509_EXTENSION_free>;
using X509NamePtr = Handle<X509_NAME, X509_NAME_free>;
using X509Ptr = Handle<X509, X509_free>;
using X509StackPtr = Handle<STACK_OF(X509), freeX509Stack>;
using X509StoreCtxPtr = Handle<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509StorePtr = Handle<X509_STORE, X509_STORE_free>;

// A handle of its own on a shared object (a new reference); null for null.
X509Ptr share(X509* certificate);
EvpPkeyPtr share(EVP_PKEY* key);

// A certificate or CRL from DER bytes; null when they do not decode. The OpenSSL error
// queue is left empty either way.
X509Ptr certificateFromDer(const void* der, std::size_t size);
X509CrlPtr crlFromDer(const void* der, std::size_t size);
// Every certificate of PEM text, in order (none when there is no PEM certificate); the
// error queue is left empty.
std::vector<X509Ptr> certificatesFromPem(const void* pem, std::size_t size);

// The DER of an object with its i2d function (i2d_X509, i2d_X509_NAME, ...); empty for a
// null object or when encoding fails.
template <typename T, typename Encoder>
std::vector<unsigned char> toDer(T* object, Encoder encode)
{
    std::vector<unsigned char> der;
    if (object == nullptr)
        return der;
    unsigned char* out = nullptr;
    const int length = encode(object, &out);
    BytesPtr owned(out);
    if (length > 0 && out != nullptr)
        der.assign(out, out + length);
    return der;
}

// OpenSSL's error queue of the calling thread as one line, oldest first and separated by
// "; " ("" without errors). The queue is empty afterwards.
std::string takeErrors();
// The text of the newest error in the queue ("" without one); the queue stays as it is.
std::string newestError();
// Empties the error queue of the calling thread.
void clearErrors();

// An ECDSA (or DSA) signature from DER to r||s, each value big-endian in `half` bytes.
// Empty when the DER is not exactly one ECDSA-Sig-Value, half is 0 or a value does not fit.
std::vector<unsigned char> ecdsaDerToRaw(const std::vector<unsigned char>& der, std::size_t half);
// r||s (two halves of equal size) to DER; empty for an empty or odd-sized input.
std::vector<unsigned char> ecdsaRawToDer(const std::vector<unsigned char>& raw);

// Overwrites a secret with zeros in a way the compiler keeps, the whole of a container's
// storage included, and empties the container.
void cleanse(void* data, std::size_t size);
void cleanse(std::string& secret);
void cleanse(std::vector<unsigned char>& secret);

// Wipes a string that holds a secret when the scope ends, whichever way it ends.
class CleanseOnExit {
public:
    explicit CleanseOnExit(std::string& secret) : secret(secret) {}
    ~CleanseOnExit() { cleanse(secret); }
    CleanseOnExit(const CleanseOnExit&) = delete;
    CleanseOnExit& operator=(const CleanseOnExit&) = delete;

private:
    std::string& secret;
};

}  // namespace OpenSsl
}  // namespace Platform
