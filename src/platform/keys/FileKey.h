#pragma once

#include "platform/keys/PrivateKey.h"

namespace Platform {
namespace Keys {

// A private key read from a file (PEM or DER, PKCS#8 or traditional).
class FileKey : public PrivateKey {
public:
    static std::unique_ptr<FileKey> load(const std::string& path, const PinPrompt& prompt, std::string* error);
    ~FileKey() override;

    KeyKind kind() const override { return KeyKind::File; }
    EVP_PKEY* evp() const override { return key; }

private:
    explicit FileKey(EVP_PKEY* key) : key(key) {}
    EVP_PKEY* key;
};

}  // namespace Keys
}  // namespace Platform
