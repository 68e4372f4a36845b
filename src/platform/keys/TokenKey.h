#pragma once

#include <mutex>

#include "platform/keys/Pkcs11Module.h"
#include "platform/keys/PrivateKey.h"
#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Keys {

// A private key on a PKCS#11 token. Its EVP_PKEY carries the certificate's public key and
// sends private-key operations to the token (RSA: CKM_RSA_PKCS, EC: CKM_ECDSA); a login
// is made with the prompted PIN when the token asks for one.
class TokenKey : public PrivateKey {
public:
    static std::unique_ptr<TokenKey> open(const std::string& uri, EVP_PKEY* certificateKey, const PinPrompt& prompt,
                                          std::string* error);
    static bool tokenPresent(const std::string& uri);
    ~TokenKey() override;

    KeyKind kind() const override { return KeyKind::Token; }
    EVP_PKEY* evp() const override { return key.get(); }

    // Raw token signature over data with a mechanism; empty on failure.
    std::vector<unsigned char> tokenSign(CK_MECHANISM_TYPE mechanism, const unsigned char* data, size_t length);

private:
    TokenKey() = default;
    bool login();
    bool findKey(const std::vector<CK_ATTRIBUTE>& match);

    std::shared_ptr<Pkcs11Module> module;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    std::string tokenLabel;
    PinPrompt prompt;
    OpenSsl::EvpPkeyPtr key;
    std::mutex lock;
    std::string lastError;
};

}  // namespace Keys
}  // namespace Platform
