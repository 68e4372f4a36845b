/*
 * Two ways of agreeing on a 16-byte AES key with a device and decrypting its blocks:
 * Diffie-Hellman in the first handler, an RSA-wrapped key in the second. Each needs its calls in
 * order: generate the public key, compute the key from the device's reply, then decrypt. A call
 * made too early throws std::runtime_error. Generating again discards the earlier secrets.
 */
#include "platform/stukit/EncryptionHandlers.h"

#include <stdexcept>

#include "platform/stukit/PadCrypto.h"

namespace WacomGSS {
namespace STU {

using Platform::StuKit::Block;

EncryptionHandler::~EncryptionHandler() = default;
EncryptionHandler2::~EncryptionHandler2() = default;

struct OpenSSL_EncryptionHandler::State {
    Block prime{};
    Block privateValue{};
    Block key{};
    bool hasPrivate = false;
    bool hasKey = false;

    // Runs whenever reset replaces the state, so old secrets are wiped as well as the last ones.
    // Wiping the whole object suits members that are plain values.
    ~State() { Platform::OpenSsl::cleanse(this, sizeof(*this)); }
};

OpenSSL_EncryptionHandler::OpenSSL_EncryptionHandler() : state(std::make_unique<State>()) {}
OpenSSL_EncryptionHandler::~OpenSSL_EncryptionHandler() = default;

void OpenSSL_EncryptionHandler::reset()
{
    state = std::make_unique<State>();
}

std::array<std::uint8_t, 16> OpenSSL_EncryptionHandler::generateHostPublicKey(const std::array<std::uint8_t, 16>& prime,
                                                                              std::uint16_t base)
{
    reset();
    state->prime = prime;
    state->privateValue = Platform::StuKit::dhPrivateValue(prime);
    state->hasPrivate = true;
    // The public key is base^private mod prime. In small numbers, base 2, private value 5 and
    // prime 23 give 32 mod 23 = 9.
    return Platform::StuKit::dhModExp(Platform::StuKit::dhBase(base), state->privateValue, prime);
}

void OpenSSL_EncryptionHandler::computeSharedKey(const std::array<std::uint8_t, 16>& devicePublicKey)
{
    if (!state->hasPrivate)
        throw std::runtime_error("DH: no host key generated");
    // Continuing that example, a device key of 8 gives 8^5 mod 23 = 16, which the device also
    // reaches from 9 with its own private value 3.
    state->key = Platform::StuKit::dhModExp(devicePublicKey, state->privateValue, state->prime);
    state->hasKey = true;
}

void OpenSSL_EncryptionHandler::decrypt(std::uint8_t block[16])
{
    if (!state->hasKey)
        throw std::runtime_error("DH: no session key");
    Platform::StuKit::aesBlock(state->key, block, false);
}

struct OpenSSL_EncryptionHandler2::State {
    Platform::OpenSsl::EvpPkeyPtr key;
    Block sessionKey{};
    bool hasKey = false;

    // Wipes just the session key bytes. Overwriting the whole object would destroy the pointer in
    // key before its destructor could free the RSA key.
    ~State() { Platform::OpenSsl::cleanse(sessionKey.data(), sessionKey.size()); }
};

OpenSSL_EncryptionHandler2::OpenSSL_EncryptionHandler2() : state(std::make_unique<State>()) {}
OpenSSL_EncryptionHandler2::~OpenSSL_EncryptionHandler2() = default;

void OpenSSL_EncryptionHandler2::reset()
{
    state = std::make_unique<State>();
}

std::vector<std::uint8_t> OpenSSL_EncryptionHandler2::generatePublicKey()
{
    // Clears hasKey too, so decrypt throws until computeSessionKey has run for the new pair.
    reset();
    state->key = Platform::StuKit::rsaGenerate();
    return Platform::StuKit::rsaPublicDer(state->key.get());
}

void OpenSSL_EncryptionHandler2::computeSessionKey(const std::vector<std::uint8_t>& wrappedKey)
{
    if (!state->key)
        throw std::runtime_error("RSA: no host key generated");
    state->sessionKey = Platform::StuKit::rsaUnwrap(state->key.get(), wrappedKey);
    // Set last: if the first unwrap throws, decrypt still refuses to run.
    state->hasKey = true;
}

// Works in place on exactly 16 bytes; nothing carries over from one block to the next.
void OpenSSL_EncryptionHandler2::decrypt(std::uint8_t block[16])
{
    if (!state->hasKey)
        throw std::runtime_error("RSA: no session key");
    Platform::StuKit::aesBlock(state->sessionKey, block, false);
}

}  // namespace STU
}  // namespace WacomGSS
