#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/openssl/OpenSsl.h"

// The crypto of the encrypted pen reports, shared by the kit's handlers (host side) and the
// simulated pads (pad side). Everything throws std::runtime_error with OpenSSL's reason.
namespace Platform {
namespace StuKit {

using Block = std::array<std::uint8_t, 16>;

// AES-128 on one 16-byte block (ECB: every block on its own), in place.
void aesBlock(const Block& key, std::uint8_t block[16], bool encrypt);

// Diffie-Hellman over a 16-byte prime: a random private value below the prime, the public
// value base^private mod prime, and the shared value other^private mod prime (each 16 bytes,
// big-endian).
Block dhPrivateValue(const Block& prime);
Block dhModExp(const Block& base, const Block& exponent, const Block& prime);
Block dhBase(std::uint16_t base);

// RSA key transport: a fresh 1024-bit key pair, its public key as DER SubjectPublicKeyInfo,
// OAEP wrapping and unwrapping of a 16-byte key.
Platform::OpenSsl::EvpPkeyPtr rsaGenerate();
std::vector<std::uint8_t> rsaPublicDer(EVP_PKEY* key);
std::vector<std::uint8_t> rsaWrap(const std::vector<std::uint8_t>& publicDer, const Block& key);
Block rsaUnwrap(EVP_PKEY* key, const std::vector<std::uint8_t>& wrapped);

Block randomBlock();

}  // namespace StuKit
}  // namespace Platform
