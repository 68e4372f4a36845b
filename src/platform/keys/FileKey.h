#pragma once

#include "platform/keys/PrivateKey.h"
#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Keys {

// A private key read from a file (PEM or DER, PKCS#8 or traditional).
class FileKey : public PrivateKey {
public:
    static std::unique_ptr<FileKey> load(const std::string& path, const PinPrompt& prompt, std::string* error);

    KeyKind kind() const override { return KeyKind::File; }
    EVP_PKEY* evp() const override { return key.get(); }

private:
    explicit FileKey(OpenSsl::EvpPkeyPtr key) : key(std::move(key)) {}
    OpenSsl::EvpPkeyPtr key;
};

}  // namespace Keys
}  // namespace Platform
