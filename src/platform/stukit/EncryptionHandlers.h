#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace WacomGSS {
namespace STU {

// Encryption type 2: Diffie-Hellman over the pad's 16-byte prime, the shared value (16 bytes,
// big-endian) as AES-128 key.
class EncryptionHandler {
public:
    virtual ~EncryptionHandler();
    virtual void reset() = 0;
    // A fresh host key pair for prime and base; the host's public value.
    virtual std::array<std::uint8_t, 16> generateHostPublicKey(const std::array<std::uint8_t, 16>& prime,
                                                               std::uint16_t base) = 0;
    virtual void computeSharedKey(const std::array<std::uint8_t, 16>& devicePublicKey) = 0;
    virtual void decrypt(std::uint8_t block[16]) = 0;
};

// Encryption type 3: the pad wraps a random AES-128 key with the host's RSA public key
// (OAEP).
class EncryptionHandler2 {
public:
    virtual ~EncryptionHandler2();
    virtual void reset() = 0;
    // A fresh host RSA key; its public key as DER SubjectPublicKeyInfo.
    virtual std::vector<std::uint8_t> generatePublicKey() = 0;
    virtual void computeSessionKey(const std::vector<std::uint8_t>& wrappedKey) = 0;
    virtual void decrypt(std::uint8_t block[16]) = 0;
};

// Both through OpenSSL. Each throws std::runtime_error when OpenSSL fails or no key is set.
class OpenSSL_EncryptionHandler : public EncryptionHandler {
public:
    OpenSSL_EncryptionHandler();
    ~OpenSSL_EncryptionHandler() override;
    void reset() override;
    std::array<std::uint8_t, 16> generateHostPublicKey(const std::array<std::uint8_t, 16>& prime,
                                                       std::uint16_t base) override;
    void computeSharedKey(const std::array<std::uint8_t, 16>& devicePublicKey) override;
    void decrypt(std::uint8_t block[16]) override;

private:
    struct State;
    std::unique_ptr<State> state;
};

class OpenSSL_EncryptionHandler2 : public EncryptionHandler2 {
public:
    OpenSSL_EncryptionHandler2();
    ~OpenSSL_EncryptionHandler2() override;
    void reset() override;
    std::vector<std::uint8_t> generatePublicKey() override;
    void computeSessionKey(const std::vector<std::uint8_t>& wrappedKey) override;
    void decrypt(std::uint8_t block[16]) override;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace STU
}  // namespace WacomGSS
