#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Platform {
namespace Keys {
class PrivateKey;
}
}  // namespace Platform

namespace Crypto {

class CertificateCAPI;

// Key-acquisition policy (the "use_CNG" setting): which keys a certificate's private key
// may be. Without flags only file keys ("CSP keys"); with ALLOW or PREFER file keys and
// token keys ("CNG keys"); with ONLY token keys alone.
constexpr std::uint32_t CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG = 0x00010000;
constexpr std::uint32_t CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG = 0x00020000;
constexpr std::uint32_t CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x00040000;

// Key specs: file keys come as AT_KEYEXCHANGE, token keys as CERT_NCRYPT_KEY_SPEC.
constexpr std::uint32_t AT_KEYEXCHANGE = 1;
constexpr std::uint32_t AT_SIGNATURE = 2;
constexpr std::uint32_t CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;

using KeyHandle = std::shared_ptr<::Platform::Keys::PrivateKey>;

// Acquire flags of a "use_CNG" value: "yes" ALLOW, "prefer" PREFER, "only" ONLY, anything
// else 0 (exact, case-sensitive comparison).
std::uint32_t acquireFlagsForSetting(const std::string& useCng);

// The certificate's private key under the policy of the platform registered as store 1
// (0 when none). mustFree is set when the caller owns the handle (always, here).
bool acquireCertificateKey(CertificateCAPI* certificate, KeyHandle& key, std::uint32_t& keySpec, bool& mustFree);

// The key reference of a certificate: the one its store gave it, or, for a certificate
// made from bytes, the one of the same certificate in the user's or the machine's "MY"
// store (remembered in the certificate). Empty when it has none.
std::string certificateKeyReference(CertificateCAPI* certificate);

// The same under the given flags.
bool acquireCertificateKeyWithFlags(CertificateCAPI* certificate, std::uint32_t flags, KeyHandle& key,
                                    std::uint32_t& keySpec, std::string* error);

}  // namespace Crypto
