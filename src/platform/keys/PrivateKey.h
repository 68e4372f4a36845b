#pragma once

#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Private keys on Linux, in place of the system's key containers: file keys (PKCS#8 or
// traditional PEM/DER files, optionally pass-phrase protected) and keys on PKCS#11 tokens
// named by RFC 7512 "pkcs11:" URIs. The token's module comes from the URI's "module-path"
// or, without one, from the default module path the caller sets. PINs and pass phrases are
// asked through the caller's prompt when needed and wiped after use; a "pin-value" in a URI
// is ignored.
namespace Platform {
namespace Keys {

// Asks for a PIN: returns 1 and fills pin, or 0 when the user cancelled.
using PinPrompt = std::function<int(std::string& pin, const std::string& prompt)>;

enum class KeyKind { File, Token };

class PrivateKey {
public:
    PrivateKey() = default;
    virtual ~PrivateKey() = default;
    // A key owns its OpenSSL and token handles: it is never copied.
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    virtual KeyKind kind() const = 0;
    bool isHardware() const { return kind() == KeyKind::Token; }
    // EVP_PKEY_RSA, EVP_PKEY_EC or EVP_PKEY_DSA.
    int baseId() const { return EVP_PKEY_get_base_id(evp()); }
    int bits() const { return EVP_PKEY_get_bits(evp()); }

    // An EVP_PKEY whose private operations use this key (a token key routes them to the
    // token); owned by this object, valid while it lives.
    virtual EVP_PKEY* evp() const = 0;

    // Signs a digest made with the digest mdNid. RSA: PKCS#1 v1.5 signature, most significant
    // byte first. EC: the raw r||s value, each half the size of the group order. DSA: DER.
    bool signDigest(int mdNid, const unsigned char* digest, size_t length, std::vector<unsigned char>& signature,
                    std::string* error) const;
};

// Opens the key a reference names: "file:<path>" or "pkcs11:...". certificateKey is the
// certificate's public key (a token key uses it for its public half). Null with an error
// text when the key cannot be had (missing file or token, wrong PIN, cancelled prompt).
std::unique_ptr<PrivateKey> openPrivateKey(const std::string& reference, EVP_PKEY* certificateKey,
                                           const PinPrompt& prompt, std::string* error);

// True when the key a reference names is there now: the file can be read, or the token
// is present (its private objects may need a login to be seen).
bool keyAvailable(const std::string& reference);

bool isTokenReference(const std::string& reference);

// The PKCS#11 module used for "pkcs11:" URIs without "module-path".
void setDefaultModulePath(const std::string& path);

}  // namespace Keys
}  // namespace Platform
